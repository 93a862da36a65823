// Inside the database room: the one set of SQLite calls that the writer, the lookups and the
// reading share: preparing, binding, stepping, reading a column, and the reasons of a failure.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "database/sqlite.hpp"
#include "database/sqlite_handles.hpp"

namespace belvane {

// How long a connection waits for another's lock before it gives up, for the writer and for
// every reading connection alike: a run that reads the database while another writes it waits
// out the writer's commits and checkpoints, as the writer waits out the readers.
inline constexpr int busy_timeout_ms = 10000;

// Opens `file` read-only, for one thread (no mutex on every call), with the busy timeout: the
// one way a reading connection is opened. False with SQLite's reason in `reason`, and
// `connection` closed and null.
bool open_reading_connection(const std::string& file, sqlite_connection& connection,
                             std::string& reason);

// A name or path in a message: "name".
std::string quoted(const std::string& text);

// SQLite's message, with the system's when it has one (a failed open or write).
std::string sqlite_reason(sqlite3* connection);

// Runs one or more statements that return no rows.
bool run_sql(sqlite3* connection, const char* sql, std::string& reason);

// Runs `statements`, which open and commit a transaction of their own; a failure rolls it back.
bool run_transaction(sqlite3* connection, const char* statements, std::string& reason);

// A statement used once or a few times.
bool prepare(sqlite3* connection, const std::string& sql, sqlite_statement& statement,
             std::string& reason);
// A statement kept for the whole run and used for every row.
bool prepare_persistent(sqlite3* connection, const char* sql, sqlite_statement& statement,
                        std::string& reason);

// Runs a statement that returns no rows, and resets it for the next use.
bool step_done(sqlite3_stmt* statement);

// The one integer that `sql` gives.
bool read_integer(sqlite3* connection, const char* sql, std::int64_t& value,
                  std::string& reason);

// Paths are bytes: TEXT when they are valid UTF-8, otherwise a BLOB of the same bytes, so
// that CAST(path AS BLOB) always gives the exact bytes back.
void bind_path(sqlite3_stmt* statement, int index, const std::string& path);

// Text that stays in place until the statement has run.
void bind_text(sqlite3_stmt* statement, int index, const std::string& text);

// Binds a range bound as TEXT or as BLOB, so that one pass meets only values of that type:
// SQLite orders every TEXT value before every BLOB.
void bind_bound(sqlite3_stmt* statement, int index, const std::string& bound, bool as_text);

// A column's bytes, TEXT or BLOB alike; empty for NULL.
std::string column_bytes(sqlite3_stmt* statement, int column);

}  // namespace belvane
