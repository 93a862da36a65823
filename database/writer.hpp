// The database's one writer: it stores whole modules in batched transactions, in place of the
// rows they had, and an archive's members together. Every value reaches SQL as a bound
// parameter; no statement text is ever built from a path or from module bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/run_lock.hpp"
#include "database/sqlite_handles.hpp"
#include "record/collection_record.hpp"

namespace belvane {

// Modules stored per transaction, and the longest a transaction stays open, so that a killed
// run loses little and readers see progress. An archive's members all go in one transaction,
// however many they are.
inline constexpr std::int32_t modules_per_transaction = 1000;
inline constexpr std::chrono::milliseconds longest_transaction{2000};

// The writer's prepared statements, which stay inside the writer.
struct writer_statements;
struct writer_statements_deleter {
    void operator()(writer_statements* statements) const;
};

// The writer's connection: the only one that changes the database during a run. Its
// statements are finalized before it closes.
struct index_database {
    sqlite_connection connection;
    std::string file;       // as given
    // What relative paths are taken against, set by the run: every path then reaches the
    // database in its stored spelling (stored_path), however the run names it. Empty: paths
    // are taken as they are spelled.
    std::string working_folder;
    run_lock lock;  // on file + "-lock", held for the whole run
    bool in_transaction = false;
    bool failed = false;  // after a failed write: the batch was rolled back, nothing more is written
    std::int32_t modules_in_transaction = 0;
    std::chrono::steady_clock::time_point transaction_start;
    std::unique_ptr<writer_statements, writer_statements_deleter> statements;
    // Between begin_archive_rows and end_archive_rows: the archive's path, and the rows stored
    // for it since begin_archive_rows (which a complete archive keeps).
    bool in_archive = false;
    std::string archive_path;
    std::unordered_set<std::int64_t> archive_rows;
    std::int64_t archive_size = -1;      // as its members give it
    bool archive_rows_written = false;   // a member row was written, not only found as it was
    bool archive_unfinished_kept = false;  // a member row without archive_size was found as it was
};

// A test of one path the database holds under a folder: `below` is its part after the
// folder's prefix.
using stored_path_test = std::function<bool(const std::string& path, std::string_view below)>;

// How an open fails: `not_ours` and `read_only` leave the file untouched; `busy` means another
// run holds the database. Every failure comes with a one-line reason.
enum class database_open_status { opened, not_ours, read_only, busy, failed };

// Takes the run lock, opens FILE (created when absent, or when it is an empty SQLite database),
// checks that it is one of ours and of a known version, and prepares the writer's statements.
// On failure nothing is left open and `reason` says why.
database_open_status open_index_database(index_database& database, const std::string& file,
                                         std::string& reason);

// Before a run that takes the identities: when no row has them (the rows are those of runs with
// --no-hashes), drops their indexes, which are empty, so that close_index_database makes them
// with a sort of all the rows the run fills, rather than row by row.
bool drop_empty_identity_indexes(index_database& database, std::string& reason);

// Commits the open batch, makes the indexes of the identities that are missing (a new or
// upgraded database gets them at the end of its first run), closes the connection and
// releases the run lock. False when the last commit or the indexes failed; the database then
// holds the batches committed before.
bool close_index_database(index_database& database, std::string& reason);

// Stores one file's rows in place of any the database held for it, all in the current batch;
// an analysed file that the database holds with the same size and time (and archive size) is
// left as it is, unless the result has its identities and the row has none (a row of a run
// with --no-hashes, which they then fill); a result without them leaves those of the row.
// A member takes the place of the row of its path and member. A plain file
// takes the place of the row of its path, and drops the member rows of that path (it was an
// archive before; `members_removed` is how many), except inside begin_archive_rows of its
// path, where it is the archive's own error row beside the members read before the damage.
// Inside an archive a second member of a name already stored there is left out (outcome
// unchanged): the first one keeps the row. False on a failed write: the batch is rolled back,
// and the database holds the batches committed before.
enum class store_outcome { added, replaced, unchanged };
bool store_module(index_database& database, const module_result& result, store_outcome& outcome,
                  std::int64_t& members_removed, std::string& reason);

// Drops every row of `path`, an archive's members with it; `removed` is how many it dropped.
bool remove_module(index_database& database, const std::string& path, std::int64_t& removed,
                   std::string& reason);

// --forget: drops the rows of `path` (a file, an archive with its members) and of every path
// under `path`/, adding their count to `removed`, and commits.
bool forget_path(index_database& database, const std::string& path, std::int64_t& removed,
                 std::string& reason);

// How many rows the database holds under the folder `folder` names (in its stored spelling,
// and in the old spelling of a relative `folder` as given, which an upgrade could not tell).
bool count_rows_under(index_database& database, const std::string& folder, std::int64_t& count,
                      std::string& reason);

// Drops the rows of a database of an older version that lie under the relative `folder` as
// given (its files were read again under their stored spelling); adds their count to `removed`.
bool remove_old_spelling_under(index_database& database, const std::string& folder,
                               std::int64_t& removed, std::string& reason);

// An archive's rows are stored between these two, all in the open batch, which is not
// committed in between. When `complete` (the archive was read to its end), end_archive_rows
// drops the rows of `path` that were not stored since begin_archive_rows (members gone, the
// path's row as a plain file) and adds their count to `removed`, and gives the member rows
// that lack it their archive_size. Otherwise the rows stay, and when any was written since
// begin_archive_rows, every member row of `path` loses its archive_size: the archive no longer
// looks read as it is, so the next run reads it whole (archive_unchanged), while each member
// row that lacks only archive_size still counts as unchanged when its member is read again.
bool begin_archive_rows(index_database& database, const std::string& path, std::string& reason);
bool end_archive_rows(index_database& database, bool complete, std::int64_t& removed,
                      std::string& reason);

// Inside begin_archive_rows: keeps the row of a member that was not read again because it is
// known to be unchanged, as if it had been stored. `kept` is false when there is no such row.
bool keep_member(index_database& database, const module_result& result, bool& kept,
                 std::string& reason);

// Drops the rows of every path the database holds under the folder `folder_prefix` names (a
// folder's path as the walk joins it to its entries, ending with '/') for which `doomed` is
// true, and adds their count (an archive's members each count) to `removed`.
bool remove_rows_under(index_database& database, const std::string& folder_prefix,
                       const stored_path_test& doomed, std::int64_t& removed,
                       std::string& reason);

// Drops the rows of `paths`, stored paths the database holds.
bool remove_paths(index_database& database, const std::vector<std::string>& paths,
                  std::int64_t& removed, std::string& reason);

// Commits the current batch now, if one is open.
bool commit_batch(index_database& database, std::string& reason);

// Where the run wrote the text report of a module it stored just before (`report_path` as the
// run names it; empty: no report, and the row keeps the one it has). A row holds the report
// while it is unchanged: a row written anew has none until a run writes one. A report at
// another place than the row holds is a change of the row.
bool store_report_path(index_database& database, const module_result& result,
                       const std::string& report_path, std::string& reason);

// At the end of a run that walked to its end: adds the folders it walked (as the run names them)
// to the collection's folders, drops those no row lies under any more, and commits; a change of
// them takes a number of a change.
bool store_collection_folders(index_database& database, const std::vector<std::string>& folders,
                              std::string& reason);

// What one run did to the database, for its last line.
struct index_counts {
    std::int64_t added = 0;
    std::int64_t updated = 0;
    std::int64_t unchanged = 0;
    std::int64_t removed = 0;
    std::int64_t failed = 0;
};

// "FILE: A added, U updated, N unchanged, R removed, F failed"
std::string describe_counts(const std::string& file, const index_counts& counts);

}  // namespace belvane
