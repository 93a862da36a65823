/*
 * Answers, from an existing index database, whether a file or an archive is still as it was
 * recorded, which paths lie under a folder, and which music hash each good module has. An
 * index_lookup holds one connection and its prepared statements; it must be opened first, and
 * closing it ends the transaction, then drops the statements, then the connection. The first
 * unchanged test begins a read transaction that later ones share until end_lookups. A test that
 * fails answers "changed", so an error costs another reading and not a missed change.
 * read_module_music stands apart, with a connection of its own.
 */
#include "database/lookups.hpp"

#include <sqlite3.h>

#include "common/member_path.hpp"
#include "common/path_rules.hpp"
#include "common/platform.hpp"
#include "database/sqlite_internal.hpp"
#include "database/stored_paths_internal.hpp"

namespace belvane {

// The statements are prepared once and reused with new bindings. Each must be reset after use,
// because SQLite refuses to bind a statement that is still being stepped.
struct lookup_statements {
    sqlite_statement find_file;
    sqlite_statement find_archive;
    sqlite_statement begin;
    sqlite_statement end;
    sqlite_statement paths_in_range;  // prepared by visit_paths_under
    sqlite_statement members_of_path;
};

// Defined here, where the type is complete, so that users of the header need not know the SQLite
// types inside it.
void lookup_statements_deleter::operator()(lookup_statements* statements) const {
    delete statements;
}

bool open_index_lookup(index_lookup& lookup, const std::string& file, bool hashes,
                       std::string& reason) {
    // This puts every field back to its default, so the working folder and the excluded patterns
    // have to be set after the opening, not before.
    lookup = index_lookup{};
    lookup.hashes = hashes;
    lookup.statements.reset(new lookup_statements);

    if (!open_reading_connection(file, lookup.connection, reason)) {
        reason = "cannot open the database " + quoted(file) + ": " + reason;
        close_index_lookup(lookup);
        return false;
    }
    // A small cache: each lookup reads a few pages of the path index, and the memory of a
    // worker must not grow with the collection.
    if (!run_sql(lookup.connection.get(), "PRAGMA cache_size = 16", reason) ||
        !prepare_persistent(lookup.connection.get(),
                 "SELECT 1 FROM modules WHERE path = ?1 AND ifnull(member, '') = '' AND"
                 " status = 'ok' AND file_size = ?2 AND mtime_ns = ?3 AND"
                 " (?4 = 0 OR sha256 IS NOT NULL) AND NOT EXISTS"
                 " (SELECT 1 FROM modules WHERE path = ?1 AND ifnull(member, '') > '')",
                 lookup.statements->find_file, reason) ||
        !prepare_persistent(lookup.connection.get(),
                 "SELECT count(*), count(*) = sum(member IS NOT NULL AND status = 'ok' AND"
                 " archive_size IS ?2 AND mtime_ns IS ?3 AND (?4 = 0 OR sha256 IS NOT NULL))"
                 " FROM modules WHERE path = ?1",
                 lookup.statements->find_archive, reason) ||
        !prepare_persistent(lookup.connection.get(), "SELECT member FROM modules WHERE path = ?1",
                 lookup.statements->members_of_path, reason) ||
        !prepare_persistent(lookup.connection.get(), "BEGIN", lookup.statements->begin, reason) ||
        !prepare_persistent(lookup.connection.get(), "COMMIT", lookup.statements->end, reason)) {
        // `reason` holds the text of whichever step failed, as the chain above stops at the first
        // failure; it gets its context before the lookup is closed.
        reason = "cannot read the database " + quoted(file) + ": " + reason;
        close_index_lookup(lookup);
        return false;
    }
    return true;
}

void close_index_lookup(index_lookup& lookup) {
    // The COMMIT is itself one of the statements, so the transaction must end before they go.
    if (lookup.statements != nullptr) end_lookups(lookup);
    lookup.statements.reset();  // before the connection they belong to
    lookup = index_lookup{};
}

namespace {

// Whether a member row of the archive at `stored` has a name that --exclude matches: then the
// archive is read again, so that its rows go. A lookup that fails answers true.
bool has_excluded_member(index_lookup& lookup, const std::string& stored) {
    // Without patterns there is nothing to match, which saves walking through all member rows of
    // an archive.
    if (lookup.excluded.empty()) return false;
    sqlite3_stmt* s = lookup.statements->members_of_path.get();
    bind_path(s, 1, stored);
    bool excluded = false;
    std::vector<std::string> names;
    int status = SQLITE_ROW;
    while (!excluded && (status = sqlite3_step(s)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // The column holds an encoded list of names, one for each level of nesting by its use here
        // as an array; a row without a list, or with one that cannot be decoded, counts as not
        // excluded.
        if (text == nullptr || !decode_member_array(text, names)) continue;
        for (const std::string& name : names) {
            if (excluded_below(lookup.excluded, name)) excluded = true;
        }
    }
    sqlite3_reset(s);
    // A loop that ran to its end leaves SQLITE_DONE, and one stopped by a match leaves SQLITE_ROW;
    // any other status is an error.
    return excluded || (status != SQLITE_ROW && status != SQLITE_DONE);
}

}  // namespace

// The row must be an "ok" one for the file itself, with the same size and time, and with a SHA-256
// if hashes are wanted. A path that also has member rows is refused: it was indexed as an archive,
// and archive_unchanged is the one to ask.
bool file_unchanged(index_lookup& lookup, const std::string& path, std::int64_t file_size,
                    std::int64_t mtime_ns) {
    if (lookup.statements == nullptr || lookup.statements->find_file == nullptr) return false;
    // If BEGIN fails, `reading` stays false: this lookup still runs, in a transaction of its own,
    // and the next one tries again.
    if (!lookup.reading) lookup.reading = step_done(lookup.statements->begin.get());
    const std::string stored = database_spelling(lookup.working_folder, path);
    sqlite3_stmt* s = lookup.statements->find_file.get();
    bind_path(s, 1, stored);
    sqlite3_bind_int64(s, 2, file_size);
    sqlite3_bind_int64(s, 3, mtime_ns);
    sqlite3_bind_int(s, 4, lookup.hashes ? 1 : 0);
    const bool found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_reset(s);
    return found;
}

// One query judges all rows of the archive: the count of rows must equal the count of those that
// are good members with the same size and time. With three rows of which one is not "ok", the sum
// is 2, and 3 = 2 gives 0: changed.
bool archive_unchanged(index_lookup& lookup, const std::string& path, std::int64_t size,
                       std::int64_t mtime_ns, std::int64_t& members) {
    members = 0;
    if (lookup.statements == nullptr || lookup.statements->find_archive == nullptr) return false;
    if (!lookup.reading) lookup.reading = step_done(lookup.statements->begin.get());
    sqlite3_stmt* s = lookup.statements->find_archive.get();
    const std::string stored = database_spelling(lookup.working_folder, path);
    bind_path(s, 1, stored);
    sqlite3_bind_int64(s, 2, size);
    sqlite3_bind_int64(s, 3, mtime_ns);
    sqlite3_bind_int(s, 4, lookup.hashes ? 1 : 0);
    // No rows means an unknown archive, not an unchanged one, hence the test for a count above
    // zero.
    const bool unchanged = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int64(s, 0) > 0 &&
                           sqlite3_column_int(s, 1) != 0;
    // Read before the reset, after which the row's columns are no longer available.
    if (unchanged) members = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    if (unchanged && has_excluded_member(lookup, stored)) {
        members = 0;
        return false;
    }
    return unchanged;
}

// Lets go of the view of the database that the tests have shared, so that the next test sees what
// was written since. Calling it with no transaction open does nothing.
void end_lookups(index_lookup& lookup) {
    if (lookup.reading && lookup.statements != nullptr) step_done(lookup.statements->end.get());
    lookup.reading = false;
}

// The lookup must be open, as its statements are used without a test for null. A prefix that does
// not end in a separator visits nothing and still counts as success.
bool visit_paths_under(index_lookup& lookup, const std::string& folder_prefix,
                       const std::function<bool(const std::string& path, std::string_view below)>& each,
                       std::string& reason) {
    if (folder_prefix.empty() || !is_separator(folder_prefix.back())) return true;
    sqlite_statement& statement = lookup.statements->paths_in_range;
    // Prepared at the first visit and kept, so a lookup that never visits a folder does not pay
    // for it.
    if (statement == nullptr &&
        !prepare_persistent(lookup.connection.get(), paths_in_range_sql, statement, reason)) {
        return false;
    }
    return for_each_path_under(lookup.connection.get(), statement.get(),
                               database_prefix(lookup.working_folder, folder_prefix), each, reason);
}

// Rows are handed over as they are read, so `each` may already have been called when the result is
// false. The hash points into SQLite's row and lasts only for the call; `each` must copy it to
// keep it.
bool read_module_music(const std::string& file,
                       const std::function<void(std::string&& path, const char* music_hash)>& each,
                       std::string& reason) {
    sqlite_connection connection;
    // Declared after the connection, so it is destroyed first, as a statement must be finalized
    // before its connection closes.
    sqlite_statement owned;
    if (!open_reading_connection(file, connection, reason)) return false;
    std::string ignored;
    // "IS NOT 0" also keeps rows whose module column is NULL, which "<> 0" would drop.
    bool read = prepare(connection.get(),
                        "SELECT path, music_hash FROM modules WHERE status = 'ok'"
                        " AND music_hash IS NOT NULL AND module IS NOT 0",
                        owned, ignored);
    sqlite3_stmt* statement = owned.get();
    int status = SQLITE_ROW;
    while (read && (status = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* hash = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        if (hash != nullptr) each(column_bytes(statement, 0), hash);
    }
    // Only SQLITE_DONE means that all rows were seen; a loop stopped by an error must not pass for
    // a short but complete list.
    read = read && status == SQLITE_DONE;
    if (!read) reason = sqlite3_errmsg(connection.get());
    return read;
}

}  // namespace belvane
