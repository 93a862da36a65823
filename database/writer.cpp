// The writer: batches, a module's rows in place of the old ones, and archive bookkeeping.
#include "database/writer.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include "common/member_path.hpp"
#include "common/path_rules.hpp"
#include "common/platform.hpp"
#include "database/schema.hpp"
#include "database/sqlite_internal.hpp"
#include "database/stored_paths_internal.hpp"
#include "database/table_columns_internal.hpp"
#include "database/writer_statements_internal.hpp"

namespace belvane {

void writer_statements_deleter::operator()(writer_statements* statements) const {
    delete statements;
}

namespace {

// Holds the database for one run. The lock lives on a file of its own beside the database,
// never on the database file, whose locks belong to SQLite.
database_open_status lock_database(index_database& database, std::string& reason) {
    const std::string lock_file = database.file + "-lock";
    int error = 0;
    switch (take_run_lock(database.lock, lock_file, error)) {
        case run_lock_status::taken:
            return database_open_status::opened;
        case run_lock_status::busy:
            reason = "the database " + quoted(database.file) +
                     " is being updated by another run; it is left to that run";
            return database_open_status::busy;
        case run_lock_status::cannot_open:
            reason = "cannot lock the database " + quoted(database.file) + ": " +
                     quoted(lock_file) + ": " + std::strerror(error);
            return database_open_status::failed;
        case run_lock_status::failed:
            break;
    }
    reason = "cannot lock the database " + quoted(database.file) + ": " + std::strerror(error);
    return database_open_status::failed;
}

void close_connection(index_database& database) {
    database.statements.reset();  // before the connection they belong to
    database.connection.reset();
}

// The statements of the writer, each kept for the whole run.
struct writer_statement {
    sqlite_statement writer_statements::*statement;
    const char* sql;
};

bool prepare_writer_statements(index_database& database, std::string& reason) {
    database.statements.reset(new writer_statements);
    writer_statements& s = *database.statements;
    sqlite3* c = database.connection.get();
    const std::string insert_module = module_insert_sql();
    static constexpr writer_statement fixed[] = {
        {&writer_statements::begin, "BEGIN IMMEDIATE"},
        {&writer_statements::commit, "COMMIT"},
        {&writer_statements::rollback, "ROLLBACK"},
        // A member row without archive_size is one of an archive that a run stopped inside:
        // its module is as it was when the size and time of the member match.
        {&writer_statements::find_module,
         "SELECT module_id, status = 'ok' AND file_size IS ?2 AND mtime_ns IS ?3 AND"
         " (archive_size IS ?5 OR (?4 <> '' AND archive_size IS NULL)) AND"
         " (?6 = 0 OR sha256 IS NOT NULL), ?4 <> '' AND archive_size IS NULL"
         " FROM modules WHERE path = ?1 AND ifnull(member, '') = ?4"},
        {&writer_statements::rows_of_path,
         "SELECT module_id, member IS NULL, status = 'ok' AND file_size IS ?2 AND"
         " mtime_ns IS ?3 AND archive_size IS NULL AND (?4 = 0 OR sha256 IS NOT NULL)"
         " FROM modules WHERE path = ?1"},
        {&writer_statements::delete_module, "DELETE FROM modules WHERE module_id = ?1"},
        {&writer_statements::delete_samples, "DELETE FROM samples WHERE module_id = ?1"},
        {&writer_statements::delete_effects, "DELETE FROM effects WHERE module_id = ?1"},
        {&writer_statements::delete_notes, "DELETE FROM notes WHERE module_id = ?1"},
        {&writer_statements::delete_songs, "DELETE FROM songs WHERE module_id = ?1"},
        {&writer_statements::count_change,
         "UPDATE meta SET value = value + 1 WHERE key = 'change' RETURNING value"},
        {&writer_statements::paths_in_range, paths_in_range_sql},
        {&writer_statements::keep_replaced_change, "SELECT changed FROM modules WHERE module_id = ?1"},
        {&writer_statements::unfinish_archive,
         "UPDATE modules SET archive_size = NULL WHERE path = ?1 AND member IS NOT NULL"},
        {&writer_statements::finish_archive,
         "UPDATE modules SET archive_size = ?2"
         " WHERE path = ?1 AND member IS NOT NULL AND archive_size IS NULL"},
        {&writer_statements::report_differs,
         "SELECT report_path IS NOT ?2 FROM modules WHERE module_id = ?1"},
        {&writer_statements::set_report_path,
         "UPDATE modules SET report_path = ?2, changed = ?3 WHERE module_id = ?1"},
    };
    static constexpr const char* keep_replaced[] = {
        "INSERT INTO replaced_modules SELECT ?2, * FROM modules WHERE module_id = ?1",
        "INSERT INTO replaced_samples SELECT ?2, * FROM samples WHERE module_id = ?1",
        "INSERT INTO replaced_effects SELECT ?2, * FROM effects WHERE module_id = ?1",
        "INSERT INTO replaced_songs SELECT ?2, * FROM songs WHERE module_id = ?1",
    };
    for (const writer_statement& statement : fixed) {
        if (!prepare_persistent(c, statement.sql, s.*statement.statement, reason)) return false;
    }
    for (std::size_t i = 0; i < s.keep_replaced.size(); ++i) {
        if (!prepare_persistent(c, keep_replaced[i], s.keep_replaced[i], reason)) return false;
    }
    return prepare_persistent(c, insert_module.c_str(), s.insert_module, reason);
}

// Ends the run's writing after a failed statement: the open batch is rolled back, so no
// module is ever committed in part.
bool fail_write(index_database& database, std::string& reason) {
    reason = "cannot write to the database " + quoted(database.file) + ": " +
             sqlite_reason(database.connection.get());
    if (database.in_transaction && sqlite3_get_autocommit(database.connection.get()) == 0) {
        step_done(database.statements->rollback.get());
    }
    database.in_transaction = false;
    database.modules_in_transaction = 0;
    database.failed = true;
    return false;
}

bool ensure_transaction(index_database& database, std::string& reason) {
    if (database.failed) {
        reason = "the database " + quoted(database.file) + " took no more writes after a failure";
        return false;
    }
    if (database.in_transaction) return true;
    if (!step_done(database.statements->begin.get())) return fail_write(database, reason);
    database.in_transaction = true;
    database.statements->change_counted = false;
    database.modules_in_transaction = 0;
    database.transaction_start = std::chrono::steady_clock::now();
    return true;
}

// Commits when the batch is full or has been open long enough, unless an archive is open:
// its rows go in one transaction.
bool commit_when_due(index_database& database, std::string& reason) {
    if (database.in_archive ||
        (database.modules_in_transaction < modules_per_transaction &&
         std::chrono::steady_clock::now() - database.transaction_start < longest_transaction)) {
        return true;
    }
    return commit_batch(database, reason);
}

bool finish_module(index_database& database, std::string& reason) {
    ++database.modules_in_transaction;
    return commit_when_due(database, reason);
}

// The first row a transaction writes or removes takes the next number of a change.
bool count_change(writer_statements& statements) {
    if (statements.change_counted) return true;
    sqlite3_stmt* s = statements.count_change.get();
    const int status = sqlite3_step(s);
    if (status == SQLITE_ROW) statements.change = sqlite3_column_int64(s, 0);
    if (status == SQLITE_ROW && statements.first_change == 0) statements.first_change = statements.change;
    const bool counted = status == SQLITE_ROW && sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    statements.change_counted = counted;
    return counted;
}

bool delete_rows(index_database& database, sqlite3_int64 module_id) {
    if (!count_change(*database.statements) || !keep_replaced_rows(database, module_id)) return false;
    for (sqlite3_stmt* statement : {database.statements->delete_samples.get(), database.statements->delete_effects.get(),
                                    database.statements->delete_notes.get(), database.statements->delete_songs.get(),
                                    database.statements->delete_module.get()}) {
        sqlite3_bind_int64(statement, 1, module_id);
        if (!step_done(statement)) return false;
    }
    return true;
}

// What the database holds for a path and member: its module_id (0: nothing, -1: the lookup
// failed), and whether that is an analysed file as `result` found it. A result with the
// identities finds a row without them changed, so that they get filled; one without them
// (--no-hashes) takes a row with them as it is, and they stay.
struct known_module {
    sqlite3_int64 id = 0;
    bool same_file = false;
    bool unfinished = false;  // a member row without archive_size
};

// `member_text` is member_json's, or empty for a plain file.
known_module find_module(index_database& database, const std::string& path,
                         const module_result& result, const std::string& member_text) {
    sqlite3_stmt* s = database.statements->find_module.get();
    bind_path(s, 1, path);
    sqlite3_bind_int64(s, 2, result.file_size);
    sqlite3_bind_int64(s, 3, result.mtime_ns);
    bind_text(s, 4, member_text);
    bind_archive_size(s, 5, result.archive_size);
    sqlite3_bind_int(s, 6, result.identified ? 1 : 0);
    const int status = sqlite3_step(s);
    known_module known;
    if (status == SQLITE_ROW) {
        known.id = sqlite3_column_int64(s, 0);
        known.same_file = sqlite3_column_int(s, 1) != 0;
        known.unfinished = sqlite3_column_int(s, 2) != 0;
    } else if (status != SQLITE_DONE) {
        known.id = -1;
    }
    sqlite3_reset(s);
    return known;
}

// One of the rows of a path.
struct path_row {
    sqlite3_int64 id = 0;
    bool plain = false;      // the path's row as a plain file (or an archive's own error row)
    bool same_file = false;  // plain, analysed, of the size and time asked about
};

// Every row of `path`, read whole before any of them is changed; `same_file` as find_module
// has it, for a result of this size and time, with the identities when `identified`.
bool rows_of(index_database& database, const std::string& path, std::int64_t file_size,
             std::int64_t mtime_ns, bool identified, std::vector<path_row>& rows) {
    rows.clear();
    sqlite3_stmt* s = database.statements->rows_of_path.get();
    bind_path(s, 1, path);
    sqlite3_bind_int64(s, 2, file_size);
    sqlite3_bind_int64(s, 3, mtime_ns);
    sqlite3_bind_int(s, 4, identified ? 1 : 0);
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(s)) == SQLITE_ROW) {
        rows.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int(s, 1) != 0,
                        sqlite3_column_int(s, 2) != 0});
    }
    sqlite3_reset(s);
    return status == SQLITE_DONE;
}

// Drops every row of `path` as the database spells it.
bool remove_rows_of(index_database& database, const std::string& path, std::int64_t& removed,
                    std::string& reason) {
    removed = 0;
    if (!ensure_transaction(database, reason)) return false;
    std::vector<path_row> rows;
    if (!rows_of(database, path, -1, -1, false, rows)) return fail_write(database, reason);
    if (rows.empty()) return true;
    for (const path_row& row : rows) {
        if (!delete_rows(database, row.id)) return fail_write(database, reason);
    }
    removed = static_cast<std::int64_t>(rows.size());
    return finish_module(database, reason);
}

const stored_path_test every_path = [](const std::string&, std::string_view) { return true; };

// Drops the rows of every path under `folder_prefix`, as the database spells it, that `doomed`
// picks: the one walk that --forget, the old spellings and the gone files share.
bool remove_rows_with_prefix(index_database& database, const std::string& folder_prefix,
                             const stored_path_test& doomed, std::int64_t& removed,
                             std::string& reason) {
    std::string read_reason;
    const bool read = for_each_path_under(
        database.connection.get(), database.statements->paths_in_range.get(), folder_prefix,
        [&](const std::string& path, std::string_view below) {
            if (!doomed(path, below)) return true;
            std::int64_t dropped = 0;
            if (!remove_rows_of(database, path, dropped, reason)) return false;
            removed += dropped;
            return true;
        },
        read_reason);
    if (!read && reason.empty()) {
        reason = "cannot read the database " + quoted(database.file) + ": " + read_reason;
    }
    return read;
}

}  // namespace

database_open_status open_index_database(index_database& database, const std::string& file,
                                         std::string& reason) {
    database = index_database{};
    database.file = file;
    const std::string working_folder = working_folder_now();
    if (working_folder.empty()) {
        reason = "cannot open the database " + quoted(file) +
                 ": the working folder cannot be named: " + std::strerror(errno);
        return database_open_status::failed;
    }
    const database_open_status locked = lock_database(database, reason);
    if (locked != database_open_status::opened) return locked;

    auto give_up = [&](database_open_status status) {
        close_connection(database);
        release_run_lock(database.lock);
        return status;
    };
    sqlite3* opened = nullptr;
    const int open_status =
        sqlite3_open_v2(file.c_str(), &opened,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    database.connection.reset(opened);
    if (open_status != SQLITE_OK) {
        reason = "cannot open the database " + quoted(file) + ": " +
                 sqlite_reason(database.connection.get());
        return give_up(database_open_status::failed);
    }
    sqlite3* const c = opened;
    sqlite3_extended_result_codes(c, 1);
    sqlite3_busy_timeout(c, busy_timeout_ms);
    // Before anything is read: a read-only database in WAL mode may not even be readable.
    if (sqlite3_db_readonly(c, "main") == 1) {
        reason = "cannot write to the database " + quoted(file) + ": the file is read-only";
        return give_up(database_open_status::read_only);
    }

    schema_facts facts;
    std::string detail;
    if (!read_schema_facts(c, facts, detail)) {
        const int code = sqlite3_errcode(c);
        if (code == SQLITE_NOTADB) {
            reason = quoted(file) + " is not a belvane-index database: it is not an SQLite " +
                     "database; it is left untouched";
            return give_up(database_open_status::not_ours);
        }
        reason = "cannot read the database " + quoted(file) + ": " + detail;
        return give_up(database_open_status::failed);
    }
    const bool empty = facts.objects == 0 && facts.application_id == 0 && facts.user_version == 0;
    if (!empty && !schema_is_ours(file, facts, reason)) {
        return give_up(database_open_status::not_ours);
    }

    // From here on the file is ours (or an empty database that becomes ours). Pages of 8 KiB
    // take a module's rows in fewer pages than the default 4 KiB, a fifth less time to build;
    // the size can only be chosen before the first page is written.
    if ((empty && !run_sql(c, "PRAGMA page_size = 8192", detail)) ||
        !run_sql(c, "PRAGMA journal_mode = WAL", detail) ||
        !run_sql(c, "PRAGMA synchronous = NORMAL", detail) ||
        (empty && !create_schema(c, detail)) ||
        (!empty && facts.user_version < index_schema_version &&
         !migrate_schema(c, facts.user_version,
                         stored_path(working_folder, file.substr(0, name_start(file))),
                         detail)) ||
        !prepare_writer_statements(database, detail)) {
        reason = "cannot set up the database " + quoted(file) + ": " + detail;
        return give_up(database_open_status::failed);
    }
    if (!journal_is_wal(c)) {
        reason = "cannot set up the database " + quoted(file) + ": it cannot use WAL mode";
        return give_up(database_open_status::failed);
    }
    return database_open_status::opened;
}

bool commit_batch(index_database& database, std::string& reason) {
    if (!database.in_transaction) return true;
    if (!step_done(database.statements->commit.get())) return fail_write(database, reason);
    database.in_transaction = false;
    database.modules_in_transaction = 0;
    return true;
}

bool drop_empty_identity_indexes(index_database& database, std::string& reason) {
    std::int64_t identified = 0;
    if (!read_integer(database.connection.get(),
                      "SELECT EXISTS (SELECT 1 FROM modules WHERE sha256 IS NOT NULL)", identified,
                      reason) ||
        (identified == 0 &&
         !drop_identity_indexes(database.connection.get(), reason))) {
        reason = "cannot set up the database " + quoted(database.file) + ": " + reason;
        return false;
    }
    return true;
}

bool close_index_database(index_database& database, std::string& reason) {
    bool committed = database.connection == nullptr || commit_batch(database, reason);
    if (committed && database.connection != nullptr && !database.failed &&
        !make_identity_indexes(database.connection.get(), reason)) {
        reason = "cannot write to the database " + quoted(database.file) + ": " + reason;
        committed = false;
    }
    database.statements.reset();  // before the connection they belong to
    std::string why;
    if (!close_connection_now(database.connection, why) && committed) {
        reason = "cannot close the database " + quoted(database.file) + ": " + why;
        committed = false;
    }
    release_run_lock(database.lock);
    return committed;
}

bool store_module(index_database& database, const module_result& result, store_outcome& outcome,
                  std::int64_t& members_removed, std::string& reason) {
    outcome = store_outcome::added;
    members_removed = 0;
    if (!ensure_transaction(database, reason)) return false;
    const std::string path = database_spelling(database.working_folder, result.path);
    const bool of_open_archive = database.in_archive && path == database.archive_path;
    std::string member_text;
    if (!result.member.empty()) member_json(result.member, member_text);
    known_module known;
    if (!result.member.empty() || of_open_archive) {
        known = find_module(database, path, result, member_text);
        if (known.id < 0) return fail_write(database, reason);
        if (known.id > 0 && of_open_archive && database.archive_rows.count(known.id) > 0) {
            outcome = store_outcome::unchanged;
            return true;
        }
    } else {
        // A plain file: its own row, and the rows it had as an archive, which go.
        std::vector<path_row> rows;
        if (!rows_of(database, path, result.file_size, result.mtime_ns, result.identified, rows)) {
            return fail_write(database, reason);
        }
        for (const path_row& row : rows) {
            if (row.plain) {
                known = {row.id, row.same_file};
            } else if (!delete_rows(database, row.id)) {
                return fail_write(database, reason);
            } else {
                ++members_removed;
            }
        }
    }
    if (of_open_archive && !result.member.empty()) database.archive_size = result.archive_size;
    if (known.id > 0 && known.same_file && result.analysed) {
        outcome = store_outcome::unchanged;
        if (of_open_archive) {
            database.archive_rows.insert(known.id);
            database.archive_unfinished_kept = database.archive_unfinished_kept || known.unfinished;
        }
        return members_removed == 0 || finish_module(database, reason);
    }
    if (known.id > 0) outcome = store_outcome::replaced;
    if (known.id > 0 && !delete_rows(database, known.id)) return fail_write(database, reason);
    if (!count_change(*database.statements) ||
        !insert_module_row(*database.statements, known.id, path, result, member_text)) {
        return fail_write(database, reason);
    }
    const sqlite3_int64 id = sqlite3_last_insert_rowid(database.connection.get());
    if (of_open_archive) {
        database.archive_rows.insert(id);
        database.archive_rows_written = true;
    }
    if (result.analysed &&
        !insert_child_rows(database.connection.get(), *database.statements, id, result)) {
        return fail_write(database, reason);
    }
    return finish_module(database, reason);
}

bool remove_module(index_database& database, const std::string& path, std::int64_t& removed,
                   std::string& reason) {
    return remove_rows_of(database, database_spelling(database.working_folder, path), removed, reason);
}

bool forget_path(index_database& database, const std::string& path, std::int64_t& removed,
                 std::string& reason) {
    const std::string stored = database_spelling(database.working_folder, path);
    std::int64_t dropped = 0;
    if (!remove_rows_of(database, stored, dropped, reason)) return false;
    removed += dropped;
    return remove_rows_with_prefix(database, database_prefix(database.working_folder, stored),
                                   every_path, removed, reason) &&
           commit_batch(database, reason);
}

bool count_rows_under(index_database& database, const std::string& folder, std::int64_t& count,
                      std::string& reason) {
    count = 0;
    const bool counted =
        count_rows_with_prefix(database.connection.get(),
                               database_prefix(database.working_folder, folder), count,
                               reason) &&
        (!is_relative(folder) ||
         count_rows_with_prefix(database.connection.get(), given_prefix(folder), count, reason));
    if (!counted) reason = "cannot read the database " + quoted(database.file) + ": " + reason;
    return counted;
}

bool remove_old_spelling_under(index_database& database, const std::string& folder,
                               std::int64_t& removed, std::string& reason) {
    return !is_relative(folder) ||
           remove_rows_with_prefix(database, given_prefix(folder), every_path, removed, reason);
}

bool begin_archive_rows(index_database& database, const std::string& path, std::string& reason) {
    database.in_archive = false;
    database.archive_rows.clear();
    database.archive_size = -1;
    database.archive_rows_written = false;
    database.archive_unfinished_kept = false;
    if (!ensure_transaction(database, reason)) return false;
    database.in_archive = true;
    database.archive_path = database_spelling(database.working_folder, path);
    return true;
}

bool end_archive_rows(index_database& database, bool complete, std::int64_t& removed,
                      std::string& reason) {
    if (!database.in_archive) return true;
    database.in_archive = false;
    std::unordered_set<std::int64_t> stored;
    stored.swap(database.archive_rows);
    if (complete) {
        if (!ensure_transaction(database, reason)) return false;
        std::vector<path_row> rows;
        if (!rows_of(database, database.archive_path, -1, -1, false, rows)) {
            return fail_write(database, reason);
        }
        for (const path_row& row : rows) {
            if (stored.count(row.id) > 0) continue;
            if (!delete_rows(database, row.id)) return fail_write(database, reason);
            ++removed;
        }
        if (database.archive_unfinished_kept && database.archive_size >= 0) {
            sqlite3_stmt* s = database.statements->finish_archive.get();
            bind_path(s, 1, database.archive_path);
            sqlite3_bind_int64(s, 2, database.archive_size);
            if (!step_done(s)) return fail_write(database, reason);
        }
    } else if (database.archive_rows_written) {
        // Not read to its end: until a run reads it whole, the archive is not known as it is.
        if (!ensure_transaction(database, reason)) return false;
        sqlite3_stmt* s = database.statements->unfinish_archive.get();
        bind_path(s, 1, database.archive_path);
        if (!step_done(s)) return fail_write(database, reason);
    }
    return commit_when_due(database, reason);
}

bool keep_member(index_database& database, const module_result& result, bool& kept,
                 std::string& reason) {
    kept = false;
    if (!database.in_archive ||
        database_spelling(database.working_folder, result.path) != database.archive_path) {
        return true;
    }
    if (!ensure_transaction(database, reason)) return false;
    std::string member_text;
    if (!result.member.empty()) member_json(result.member, member_text);
    const known_module known = find_module(database, database.archive_path, result, member_text);
    if (known.id < 0) return fail_write(database, reason);
    kept = known.id > 0;
    if (kept) {
        database.archive_rows.insert(known.id);
        database.archive_size = result.archive_size;
        database.archive_unfinished_kept = database.archive_unfinished_kept || known.unfinished;
    }
    return true;
}

bool remove_paths(index_database& database, const std::vector<std::string>& paths,
                  std::int64_t& removed, std::string& reason) {
    for (const std::string& path : paths) {
        std::int64_t dropped = 0;
        if (!remove_rows_of(database, path, dropped, reason)) return false;
        removed += dropped;
    }
    return true;
}

bool remove_rows_under(index_database& database, const std::string& folder_prefix,
                       const stored_path_test& doomed, std::int64_t& removed,
                       std::string& reason) {
    if (folder_prefix.empty() || !is_separator(folder_prefix.back())) return true;
    return remove_rows_with_prefix(database, database_prefix(database.working_folder, folder_prefix),
                                   doomed, removed, reason);
}

bool store_report_path(index_database& database, const module_result& result,
                       const std::string& report_path, std::string& reason) {
    if (report_path.empty()) return true;
    if (!ensure_transaction(database, reason)) return false;
    const std::string path = database_spelling(database.working_folder, result.path);
    const std::string report = database_spelling(database.working_folder, report_path);
    std::string member_text;
    if (!result.member.empty()) member_json(result.member, member_text);
    const known_module known = find_module(database, path, result, member_text);
    if (known.id < 0) return fail_write(database, reason);
    if (known.id == 0) return true;
    writer_statements& s = *database.statements;
    sqlite3_stmt* differs = s.report_differs.get();
    sqlite3_bind_int64(differs, 1, known.id);
    bind_path(differs, 2, report);
    const int status = sqlite3_step(differs);
    const bool other = status == SQLITE_ROW && sqlite3_column_int(differs, 0) != 0;
    sqlite3_reset(differs);
    if (status != SQLITE_ROW && status != SQLITE_DONE) return fail_write(database, reason);
    if (!other) return true;
    // A change of the row, which a reader that follows the changes sees as one.
    if (!count_change(s) || !keep_replaced_rows(database, known.id)) return fail_write(database, reason);
    sqlite3_stmt* update = s.set_report_path.get();
    sqlite3_bind_int64(update, 1, known.id);
    bind_path(update, 2, report);
    sqlite3_bind_int64(update, 3, s.change);
    return step_done(update) || fail_write(database, reason);
}

bool store_collection_folders(index_database& database, const std::vector<std::string>& folders,
                              std::string& reason) {
    if (!ensure_transaction(database, reason)) return false;
    sqlite3* c = database.connection.get();
    std::vector<std::string> known;
    sqlite_statement add;
    sqlite_statement drop;
    sqlite_statement read;
    if (!prepare(c, "INSERT OR IGNORE INTO collection_folders (path) VALUES (?1)", add, reason) ||
        !prepare(c, "DELETE FROM collection_folders WHERE path = ?1", drop, reason) ||
        !prepare(c, "SELECT path FROM collection_folders", read, reason)) {
        return fail_write(database, reason);
    }
    bool changed = false;
    for (const std::string& folder : folders) {
        const std::string stored = database_spelling(database.working_folder, folder);
        bind_path(add.get(), 1, stored);
        if (!step_done(add.get())) return fail_write(database, reason);
        changed = changed || sqlite3_changes(c) > 0;
    }
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(read.get())) == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(read.get(), 0));
        known.emplace_back(bytes != nullptr ? bytes : "",
                           static_cast<std::size_t>(sqlite3_column_bytes(read.get(), 0)));
    }
    if (status != SQLITE_DONE) return fail_write(database, reason);
    // A folder no row lies under any more (forgotten, or emptied) is no folder of the collection.
    for (const std::string& folder : known) {
        std::int64_t rows = 0;
        if (!count_rows_with_prefix(c, stored_prefix(folder), rows, reason)) return fail_write(database, reason);
        if (rows > 0) continue;
        bind_path(drop.get(), 1, folder);
        if (!step_done(drop.get())) return fail_write(database, reason);
        changed = true;
    }
    // A change of them is one a reader that follows the changes sees (the site's shown paths).
    if (changed && !count_change(*database.statements)) return fail_write(database, reason);
    return commit_batch(database, reason);
}

std::string describe_counts(const std::string& file, const index_counts& counts) {
    return file + ": " + std::to_string(counts.added) + " added, " +
           std::to_string(counts.updated) + " updated, " + std::to_string(counts.unchanged) +
           " unchanged, " + std::to_string(counts.removed) + " removed, " +
           std::to_string(counts.failed) + " failed";
}

}  // namespace belvane
