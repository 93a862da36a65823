// The read-only lookups of the workers, each on a connection of its own, so that a worker can
// skip files the database already holds; and the reads of the run's other parts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/sqlite_handles.hpp"

namespace belvane {

// The lookup's prepared statements, which stay inside lookups.cpp.
struct lookup_statements;
struct lookup_statements_deleter {
    void operator()(lookup_statements* statements) const;
};

// A read-only connection of one worker, for looking files up before reading them.
struct index_lookup {
    sqlite_connection connection;
    std::unique_ptr<lookup_statements, lookup_statements_deleter> statements;
    bool reading = false;  // a read transaction is open: the lookups share its snapshot
    bool hashes = false;   // the run takes the identities: a row without them has changed
    std::string working_folder;  // as index_database's, set by the caller
    // --exclude, set by the caller: an archive with a member row that matches has changed.
    std::vector<std::string> excluded;
};

// Opens a lookup on a database that open_index_database has opened, for a run that takes the
// identities (`hashes`) or not (--no-hashes).
bool open_index_lookup(index_lookup& lookup, const std::string& file, bool hashes,
                       std::string& reason);
void close_index_lookup(index_lookup& lookup);

// True when the database holds `path` as an analysed module of this size and modification
// time, as a plain file without member rows, and with its identities when the run takes them,
// so the file need not be read again. Any failure to look it up answers false. The
// lookups share one read transaction until end_lookups, which the worker calls before it
// waits, so that no snapshot is held for long.
bool file_unchanged(index_lookup& lookup, const std::string& path, std::int64_t file_size,
                    std::int64_t mtime_ns);
void end_lookups(index_lookup& lookup);

// True when every row the database holds for `path` is an analysed member of the archive with
// this size and modification time (with its identities when the run takes them), none of them
// excluded, and there is at least one: the archive need not be read again. `members` is then
// the count of rows, otherwise 0.
bool archive_unchanged(index_lookup& lookup, const std::string& path, std::int64_t size,
                       std::int64_t mtime_ns, std::int64_t& members);

// Calls `each` with every path the database holds under the folder `folder_prefix` names (a
// folder's path as the walk joins it to its entries, ending with '/'; nothing for another
// prefix) and its part below that prefix, a page at a time. False with `reason` when the
// paths cannot be read, or when `each` returned false.
bool visit_paths_under(index_lookup& lookup, const std::string& folder_prefix,
                       const std::function<bool(const std::string& path, std::string_view below)>& each,
                       std::string& reason);

// Every analysed module row of the database FILE with a music hash that players take for a
// module: `each(path, music_hash)`. False with SQLite's message in `reason`.
bool read_module_music(const std::string& file,
                       const std::function<void(std::string&& path, const char* music_hash)>& each,
                       std::string& reason);

}  // namespace belvane
