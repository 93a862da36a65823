// The owners of SQLite's two handles: a connection closes itself, a statement finalizes
// itself, whatever the way out. Move-only, as the archive reader's handle; no SQLite header,
// so that the room's faces can hold them.
#pragma once

#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace belvane {

struct close_sqlite_connection {
    void operator()(sqlite3* connection) const;  // after its statements, or when they go
};
struct finalize_sqlite_statement {
    void operator()(sqlite3_stmt* statement) const;
};

using sqlite_connection = std::unique_ptr<sqlite3, close_sqlite_connection>;
using sqlite_statement = std::unique_ptr<sqlite3_stmt, finalize_sqlite_statement>;

// Closes `connection` now, its statements finalized before, and says whether SQLite closed it
// cleanly; `reason` says why not. The connection is gone either way.
bool close_connection_now(sqlite_connection& connection, std::string& reason);

}  // namespace belvane
