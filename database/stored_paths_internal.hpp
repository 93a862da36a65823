// Inside the database room: paths as the database spells them, and the paths it holds under a
// folder, read a page at a time. The writer and the lookups share them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace belvane {

// A page of the paths under a folder; an archive's path once, however many rows it has.
inline constexpr const char* paths_in_range_sql =
    "SELECT DISTINCT path FROM modules WHERE path > ?1 AND path < ?2 ORDER BY path LIMIT 256";

// A path as the database spells it: stored_path against the run's working folder, or as it
// is for a caller that set none (the tests of this room and of the catalogue).
std::string database_spelling(const std::string& working_folder, const std::string& path);

// The prefix of the paths under a folder, as the database spells them.
std::string database_prefix(const std::string& working_folder, const std::string& folder);

// How the walk joined a folder as given to its entries, which is how old rows spell them.
std::string given_prefix(const std::string& folder);

bool is_relative(const std::string& path);

// Called with each stored path and its part below the folder's prefix; false stops the visit.
using stored_path_visit = std::function<bool(const std::string& path, std::string_view below)>;

// Calls `each` with every path the database holds under `folder_prefix` (which ends with
// '/'), a page at a time through `statement` (paths_in_range_sql), so that memory does not
// grow with the folder; `each` may drop the path's rows. False when `each` said so (`reason`
// untouched) or the paths could not be read.
bool for_each_path_under(sqlite3* connection, sqlite3_stmt* statement,
                         const std::string& folder_prefix, const stored_path_visit& each,
                         std::string& reason);

// Adds to `count` how many rows lie under `folder_prefix`, as the database spells their paths.
bool count_rows_with_prefix(sqlite3* connection, const std::string& folder_prefix,
                            std::int64_t& count, std::string& reason);

}  // namespace belvane
