// The SQLite database as one output of a run of belvane-index (--db): opened before the
// workers start, written in walk order by the writer's part of the run, brought up to date
// with the folders given at the end. Built without SQLite, the program has no --db and every
// run's output is disabled.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "index/sources/collection_walk_internal.hpp"
#include "database/lookups.hpp"
#include "database/writer.hpp"

namespace belvane {

// What a run asks of the database.
struct database_request {
    std::string file;                 // --db; empty: no database
    std::vector<std::string> paths;   // the PATHs given on the command line
    std::vector<std::string> forget;  // --forget
    std::vector<std::string> excluded;  // --exclude
    bool only_output = false;  // the database is the run's only output
    bool hashes = false;       // the run takes the identities
};

struct database_output {
    bool enabled = false;
    bool skip_unchanged_files = false;  // the database is the only output: unchanged files are not read
    bool hashes = false;  // the run takes the identities: a row without them is read again
    bool failed = false;
    index_database database;
    index_counts counts;
    // Beside the walk, a thread looks for known files that are gone under the folders named
    // on the command line; the writer drops them at the end, once it has checked again.
    std::thread sweeper;
    std::vector<std::string> swept_prefixes;  // stored spellings
    std::vector<std::string> gone_candidates;
    std::vector<std::string> excluded_rows;  // found by the sweep: rows --exclude drops
    bool sweep_failed = false;
    std::string sweep_reason;
    std::vector<std::string> excluded;  // --exclude
    // Lines for the run to say (through its own messages, which escape names): what --forget
    // found nothing under, and the folders whose rows stay.
    std::vector<std::string> notes;
    // What the run walks, as text, and how many items its walk met: kept for the next run
    // over the same walk (last_walk_count) when the walk was met to its end.
    std::string walk;
    std::int64_t walk_items = -1;  // -1: nothing to keep
    std::int64_t walk_items_before = -1;  // as the database had it
    bool held_no_rows = false;  // a new database: its first run reads every file
};

// A worker's read-only view, to find the files that need not be read again.
struct worker_lookup {
    index_lookup lookup;
    bool open = false;
};

#if BELVANE_INDEX_DATABASE

// Opens the request's file when it is not empty, drops the rows of the paths to forget, and
// starts the search for gone files under those of `paths` that are folders or name nothing.
// `hashes`: the run takes the identities, so a file whose row lacks them is not unchanged.
// False, with one line in `message`, when it cannot be used: the run then ends with status 2
// before anything is read.
bool open_database_output(database_output& output, const database_request& request,
                          std::string& message);

void open_worker_lookup(const database_output& output, worker_lookup& lookup);
void close_worker_lookup(worker_lookup& lookup);
// Ends the lookups' shared read transaction; called before the worker waits for work.
void pause_worker_lookup(worker_lookup& lookup);
// The lookup to consult before a file is read, or nullptr.
inline index_lookup* lookup_of(worker_lookup& lookup) {
    return lookup.open ? &lookup.lookup : nullptr;
}

// True when the database holds the plain file as `result` found it (path, size and time), so
// that it need not be read again; never for a member (see known_unchanged_archive).
bool known_unchanged(index_lookup* lookup, const module_result& result);

// The writer's part for one file or member: counted as unchanged, stored, or, when a plain
// file is gone, dropped. A plain file's rows take the place of the member rows of its path
// (counted as removed), except between begin_archive and end_archive of its path, where its
// error is the archive's own error row. `report_written`: where the run wrote the module's text
// report (empty: none), which its row then holds. False, with `message`, when the database could
// not be written; it then takes nothing more.
bool write_to_database(database_output& output, const module_result& result, bool unchanged,
                       std::string& message, const std::string& report_written = {});

// An archive's members are written between these two, in one transaction that no batch
// commits in between: begin_archive before its first member's write_to_database, end_archive
// after its last. When the archive was read to its end (`complete`), the rows of `path` that
// none of its members wrote now go, counted as removed: members gone from the archive, and the
// row of `path` as a plain file or as the archive's error row. Otherwise those rows stay, and
// the archive is left to be read whole by the next run (see end_archive_rows).
// False with `message` when the database could not be written.
bool begin_archive(database_output& output, const std::string& path, std::string& message);
bool end_archive(database_output& output, bool complete, std::string& message);

// True when the database holds the archive at `path` as it is (size and time), every one of
// its rows analysed: it need not be read again. `members` is then how many rows it holds.
bool known_unchanged_archive(index_lookup* lookup, const std::string& path, std::int64_t size,
                             std::int64_t mtime_ns, std::int64_t& members);
// Counts an archive that known_unchanged_archive found as it is.
void count_unchanged_archive(database_output& output, std::int64_t members);

// Ends the database's part of the run: unless the run `stopped` before the walk's end
// (interrupted, or an output failed), drops what the database knows under the walked
// `given_folders` that is gone or excluded, keeps what it knows under those that are gone,
// unreadable or empty (a line in `notes` for each that holds rows); commits and closes. False
// with `message` on a failure. `summary` is the run's last line, empty when there is nothing
// to say.
bool close_database_output(database_output& output,
                           const std::vector<given_folder>& given_folders, bool stopped,
                           bool quiet, std::string& message, std::string& summary);

// How many items the last run over `walk` met (kept as output.walk's count at its close); -1
// when no run over that walk kept one. Sets output.walk and output.held_no_rows.
std::int64_t last_walk_count(database_output& output, const std::string& walk);

#else

inline bool open_database_output(database_output&, const database_request&, std::string&) {
    return true;
}
inline void open_worker_lookup(const database_output&, worker_lookup&) {}
inline void close_worker_lookup(worker_lookup&) {}
inline void pause_worker_lookup(worker_lookup&) {}
inline index_lookup* lookup_of(worker_lookup&) { return nullptr; }
inline bool known_unchanged(index_lookup*, const module_result&) { return false; }
inline bool write_to_database(database_output&, const module_result&, bool, std::string&,
                              const std::string& = {}) {
    return true;
}
inline bool begin_archive(database_output&, const std::string&, std::string&) { return true; }
inline bool end_archive(database_output&, bool, std::string&) { return true; }
inline bool known_unchanged_archive(index_lookup*, const std::string&, std::int64_t, std::int64_t,
                                    std::int64_t&) {
    return false;
}
inline void count_unchanged_archive(database_output&, std::int64_t) {}
inline bool close_database_output(database_output&, const std::vector<given_folder>&, bool, bool,
                                  std::string&, std::string&) {
    return true;
}
inline std::int64_t last_walk_count(database_output&, const std::string&) { return -1; }

#endif

}  // namespace belvane
