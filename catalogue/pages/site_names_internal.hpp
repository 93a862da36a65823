// The names of the files the catalogue writes, in one place: what it writes is what it may
// remove again, and nothing else in its folder. Pure, as the pages that link by them are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace belvane {

inline constexpr const char module_folder[] = "modules";  // one page per module
inline constexpr const char rows_folder[] = "rows";       // the table as plain pages of rows
inline constexpr const char asset_folder[] = "assets";    // the stylesheet, the script, the icon
inline constexpr const char group_folder[] = "groups";    // one page per group of modules
inline constexpr const char table_part_folder[] = "table";  // the table's data after modules.js
inline constexpr const char overview_file[] = "index.html";
inline constexpr const char table_file[] = "modules.html";
inline constexpr const char table_data_file[] = "modules.js";

// A module's page name: 16 hex digits of a hash of its path and member bytes, ".html".
// Never made of the path itself, so that any path gives a safe name, and the same path the
// same name in every database.
std::string module_page_name(std::string_view path, const std::optional<std::string>& member);
// The same name made distinct by the module's id, for the rare paths whose hashes collide.
std::string module_page_name_with_id(std::string_view path,
                                     const std::optional<std::string>& member,
                                     std::int64_t module_id);
bool is_module_page_name(std::string_view name);

// A group's page: its kind ("copies", "music", "sample"), 16 hex digits of a hash of the
// database's key of the group (a sha256, a music or a sample hash), ".html".
std::string group_page_name(std::string_view kind, std::string_view key);
bool is_group_page_name(std::string_view name);

// "2.js", "3.js", ...: the parts of the table's data after the first, modules.js.
std::string table_part_name(std::int64_t number);
bool is_table_part_name(std::string_view name);

// "1.html", "2.html", ...: the plain pages of rows, from 1.
std::string rows_page_name(std::int64_t number);
bool is_rows_page_name(std::string_view name);

// An asset's name with 8 hex digits of its bytes' hash: "table.0123abcd.js". A changed
// asset gets a new name, so that no browser keeps an old one from its cache.
std::string fingerprinted_name(std::string_view stem, std::string_view extension,
                               std::string_view bytes);
bool is_fingerprinted_name(std::string_view name, std::string_view stem,
                           std::string_view extension);
// The stylesheet's, the script's or the icon's name: the files of assets/.
bool is_asset_name(std::string_view name);

// A temporary file that open_replacement made for `name`, left by a run that was killed.
bool is_temporary_name_of_a_page(std::string_view name,
                                 bool (*is_page_name)(std::string_view));

}  // namespace belvane
