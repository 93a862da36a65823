#include "database/stored_paths_internal.hpp"

#include <vector>

#include "common/path_rules.hpp"
#include "common/platform.hpp"
#include "common/text_encoding.hpp"
#include "database/sqlite_internal.hpp"

namespace belvane {

namespace {

// The next page of paths under a folder, after `after`, all TEXT or all BLOB.
bool next_paths_page(sqlite3* connection, sqlite3_stmt* statement, const std::string& after,
                     const std::string& end, bool as_text, std::vector<std::string>& page,
                     std::string& reason) {
    page.clear();
    bind_bound(statement, 1, after, as_text);
    bind_bound(statement, 2, end, as_text);
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        page.push_back(column_bytes(statement, 0));
    }
    sqlite3_reset(statement);
    if (status == SQLITE_DONE) return true;
    reason = sqlite_reason(connection);
    return false;
}

}  // namespace

std::string database_spelling(const std::string& working_folder, const std::string& path) {
    return working_folder.empty() ? path : stored_path(working_folder, path);
}

std::string database_prefix(const std::string& working_folder, const std::string& folder) {
    if (!working_folder.empty()) return stored_prefix(stored_path(working_folder, folder));
    return given_prefix(folder);
}

std::string given_prefix(const std::string& folder) {
    return !folder.empty() && is_separator(folder.back()) ? folder : folder + native_separator();
}

bool is_relative(const std::string& path) { return !path.empty() && !is_absolute_path(path); }

bool for_each_path_under(sqlite3* connection, sqlite3_stmt* statement,
                         const std::string& folder_prefix, const stored_path_visit& each,
                         std::string& reason) {
    // Every path under the folder sorts after "folder/" and before "folder0".
    std::string end = folder_prefix;
    end.back() = static_cast<char>(end.back() + 1);
    std::vector<std::string> page;
    // Both passes: SQLite orders every TEXT value before every BLOB, so each meets only the
    // paths of its type.
    for (const bool as_text : {true, false}) {
        if (as_text && !is_valid_utf8(folder_prefix)) continue;
        std::string after = folder_prefix;
        for (;;) {
            if (!next_paths_page(connection, statement, after, end, as_text, page, reason)) {
                return false;
            }
            if (page.empty()) break;
            for (const std::string& path : page) {
                if (!each(path, std::string_view(path).substr(folder_prefix.size()))) return false;
            }
            after = page.back();
        }
    }
    return true;
}

bool count_rows_with_prefix(sqlite3* connection, const std::string& folder_prefix,
                            std::int64_t& count, std::string& reason) {
    sqlite_statement owned;
    if (!prepare(connection, "SELECT count(*) FROM modules WHERE path > ?1 AND path < ?2",
                 owned, reason)) {
        return false;
    }
    sqlite3_stmt* statement = owned.get();
    std::string end = folder_prefix;
    end.back() = static_cast<char>(end.back() + 1);
    bool read = true;
    for (const bool as_text : {true, false}) {
        if (as_text && !is_valid_utf8(folder_prefix)) continue;
        bind_bound(statement, 1, folder_prefix, as_text);
        bind_bound(statement, 2, end, as_text);
        read = read && sqlite3_step(statement) == SQLITE_ROW;
        if (read) count += sqlite3_column_int64(statement, 0);
        sqlite3_reset(statement);
    }
    if (!read) reason = sqlite_reason(connection);
    return read;
}

}  // namespace belvane
