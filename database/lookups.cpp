#include "database/lookups.hpp"

#include <sqlite3.h>

#include "common/path_rules.hpp"
#include "database/sqlite.hpp"
#include "database/stored_paths.hpp"
#include "database/stored_text.hpp"

namespace belvane {

struct lookup_statements {
    sqlite3_stmt* find_file = nullptr;
    sqlite3_stmt* find_archive = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* end = nullptr;
    sqlite3_stmt* paths_in_range = nullptr;  // prepared by visit_paths_under
    sqlite3_stmt* members_of_path = nullptr;
};

void lookup_statements_deleter::operator()(lookup_statements* statements) const {
    delete statements;
}

bool open_index_lookup(index_lookup& lookup, const std::string& file, bool hashes,
                       std::string& reason) {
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
    if (!run_sql(lookup.connection, "PRAGMA cache_size = 16", reason) ||
        !prepare_persistent(lookup.connection,
                 "SELECT 1 FROM modules WHERE path = ?1 AND ifnull(member, '') = '' AND"
                 " status = 'ok' AND file_size = ?2 AND mtime_ns = ?3 AND"
                 " (?4 = 0 OR sha256 IS NOT NULL) AND NOT EXISTS"
                 " (SELECT 1 FROM modules WHERE path = ?1 AND ifnull(member, '') > '')",
                 lookup.statements->find_file, reason) ||
        !prepare_persistent(lookup.connection,
                 "SELECT count(*), count(*) = sum(member IS NOT NULL AND status = 'ok' AND"
                 " archive_size IS ?2 AND mtime_ns IS ?3 AND (?4 = 0 OR sha256 IS NOT NULL))"
                 " FROM modules WHERE path = ?1",
                 lookup.statements->find_archive, reason) ||
        !prepare_persistent(lookup.connection, "SELECT member FROM modules WHERE path = ?1",
                 lookup.statements->members_of_path, reason) ||
        !prepare_persistent(lookup.connection, "BEGIN", lookup.statements->begin, reason) ||
        !prepare_persistent(lookup.connection, "COMMIT", lookup.statements->end, reason)) {
        reason = "cannot read the database " + quoted(file) + ": " + reason;
        close_index_lookup(lookup);
        return false;
    }
    return true;
}

void close_index_lookup(index_lookup& lookup) {
    if (lookup.statements != nullptr) {
        end_lookups(lookup);
        const lookup_statements& s = *lookup.statements;
        for (sqlite3_stmt* statement : {s.find_file, s.find_archive, s.paths_in_range,
                                        s.members_of_path, s.begin, s.end}) {
            sqlite3_finalize(statement);
        }
    }
    sqlite3_close(lookup.connection);
    lookup = index_lookup{};
}

namespace {

// Whether a member row of the archive at `stored` has a name that --exclude matches: then the
// archive is read again, so that its rows go. A lookup that fails answers true.
bool has_excluded_member(index_lookup& lookup, const std::string& stored) {
    if (lookup.excluded.empty()) return false;
    sqlite3_stmt* s = lookup.statements->members_of_path;
    bind_path(s, 1, stored);
    bool excluded = false;
    std::vector<std::string> names;
    int status = SQLITE_ROW;
    while (!excluded && (status = sqlite3_step(s)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        if (text == nullptr || !decode_member_array(text, names)) continue;
        for (const std::string& name : names) {
            if (excluded_below(lookup.excluded, name)) excluded = true;
        }
    }
    sqlite3_reset(s);
    return excluded || (status != SQLITE_ROW && status != SQLITE_DONE);
}

}  // namespace

bool file_unchanged(index_lookup& lookup, const std::string& path, std::int64_t file_size,
                    std::int64_t mtime_ns) {
    if (lookup.statements == nullptr || lookup.statements->find_file == nullptr) return false;
    if (!lookup.reading) lookup.reading = step_done(lookup.statements->begin);
    const std::string stored = database_spelling(lookup.working_folder, path);
    bind_path(lookup.statements->find_file, 1, stored);
    sqlite3_bind_int64(lookup.statements->find_file, 2, file_size);
    sqlite3_bind_int64(lookup.statements->find_file, 3, mtime_ns);
    sqlite3_bind_int(lookup.statements->find_file, 4, lookup.hashes ? 1 : 0);
    const bool found = sqlite3_step(lookup.statements->find_file) == SQLITE_ROW;
    sqlite3_reset(lookup.statements->find_file);
    return found;
}

bool archive_unchanged(index_lookup& lookup, const std::string& path, std::int64_t size,
                       std::int64_t mtime_ns, std::int64_t& members) {
    members = 0;
    if (lookup.statements == nullptr || lookup.statements->find_archive == nullptr) return false;
    if (!lookup.reading) lookup.reading = step_done(lookup.statements->begin);
    sqlite3_stmt* s = lookup.statements->find_archive;
    const std::string stored = database_spelling(lookup.working_folder, path);
    bind_path(s, 1, stored);
    sqlite3_bind_int64(s, 2, size);
    sqlite3_bind_int64(s, 3, mtime_ns);
    sqlite3_bind_int(s, 4, lookup.hashes ? 1 : 0);
    const bool unchanged = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int64(s, 0) > 0 &&
                           sqlite3_column_int(s, 1) != 0;
    if (unchanged) members = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    if (unchanged && has_excluded_member(lookup, stored)) {
        members = 0;
        return false;
    }
    return unchanged;
}

void end_lookups(index_lookup& lookup) {
    if (lookup.reading && lookup.statements != nullptr) step_done(lookup.statements->end);
    lookup.reading = false;
}

bool visit_paths_under(index_lookup& lookup, const std::string& folder_prefix,
                       const std::function<bool(const std::string& path, std::string_view below)>& each,
                       std::string& reason) {
    if (folder_prefix.empty() || folder_prefix.back() != '/') return true;
    sqlite3_stmt*& statement = lookup.statements->paths_in_range;
    if (statement == nullptr &&
        !prepare_persistent(lookup.connection, paths_in_range_sql, statement, reason)) {
        return false;
    }
    return for_each_path_under(lookup.connection, statement,
                               database_prefix(lookup.working_folder, folder_prefix), each, reason);
}

bool read_module_music(const std::string& file,
                       const std::function<void(std::string&& path, const char* music_hash)>& each,
                       std::string& reason) {
    sqlite3* connection = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (!open_reading_connection(file, connection, reason)) return false;
    bool read = sqlite3_prepare_v2(connection,
                                   "SELECT path, music_hash FROM modules WHERE status = 'ok'"
                                   " AND music_hash IS NOT NULL AND module IS NOT 0",
                                   -1, &statement, nullptr) == SQLITE_OK;
    int status = SQLITE_ROW;
    while (read && (status = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* hash = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        if (hash != nullptr) each(column_bytes(statement, 0), hash);
    }
    read = read && status == SQLITE_DONE;
    if (!read) reason = connection != nullptr ? sqlite3_errmsg(connection) : "out of memory";
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return read;
}

}  // namespace belvane
