// What the catalogue's reading shares between its files: the readings of a column (the SQLite
// calls come from database/sqlite), the text of members, and the links of each page. Every
// query is fixed text; values are read, never spliced into SQL.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue_reading.hpp"
#include "database/sqlite.hpp"

namespace belvane {

void assign_bytes(std::string& out, sqlite3_stmt* statement, int column);
bool is_null(sqlite3_stmt* statement, int column);
std::optional<std::int64_t> optional_integer(sqlite3_stmt* statement, int column);
std::int32_t integer32(sqlite3_stmt* statement, int column);
// The numbers of a JSON array of integers as the database writes them: "[0,1,-3]".
void read_integer_list(sqlite3_stmt* statement, int column, std::vector<std::int32_t>& out);

// An integer column whose value must lie in [low, high] (docs/index-format.md gives each
// range). A value out of it, of another type, or NULL, is damage: `damage` gets a note that
// names the column, and the value is taken as SQLite converts it to an integer, clamped into
// the range, so that no page shows or computes with what no run writes.
std::int64_t ranged(sqlite3_stmt* statement, int column, const char* name, std::int64_t low,
                    std::int64_t high, std::string& damage);
// The same where NULL is allowed, and read as none.
std::optional<std::int64_t> optional_ranged(sqlite3_stmt* statement, int column, const char* name,
                                            std::int64_t low, std::int64_t high, std::string& damage);
// One of two values (a layout: 15 or 31); anything else is damage, taken as `second`.
std::int32_t either_of(sqlite3_stmt* statement, int column, const char* name, std::int32_t first,
                       std::int32_t second, std::string& damage);
// A note of damage: `what` and why, after a "; " when notes came before.
void note_damage(std::string& damage, std::string_view what);

// The columns that older schemas lack, or NULL in their place.
std::string member_column(const catalogue_source& source);
std::string verdict_columns(const catalogue_source& source);

// A member as the pages show it: its names joined by " › ", or its text when it is not the
// database's JSON array of names.
std::string member_shown(const std::string& stored);
// The name of the file a row is of: the last name of its member (after its last /), or of its
// path; `stored_member` is the member as the database holds it, or none.
std::string file_name_of(const std::string& path, const std::string* stored_member);
// A module's path, and " › member".
std::string label_of(const std::string& path, const std::optional<std::string>& member);

// The groups of copies, of the same music and of shared samples, and what each page links to.
bool read_module_groups(catalogue_source& source, const char* column, const char* group_kind,
                        std::vector<sharing_group>& groups,
                        std::unordered_map<std::int64_t, std::int32_t>& group_of,
                        std::string& reason);
bool read_sample_groups(catalogue_source& source, std::string& reason);
void prepare_all_links(catalogue_source& source);

// The columns of a module row, in the order read_module_row takes them (26 of them).
std::string module_row_columns(const catalogue_source& source);
// A sample's row from its columns number, name, size, volume, finetune, loop_start,
// loop_size and uses, the first at `first`; values out of range go into `damage`.
void read_sample_row(sqlite3_stmt* statement, int first, sample_row& row, std::string& damage);
// A song's row from its columns number, start and duration_ms, the first at `first`; an effect's
// or note's count.
song_row read_song_row(sqlite3_stmt* statement, int first, std::string& damage);
// `kind` ("effect", "note") names it in a note of damage.
std::int64_t read_cell_count(sqlite3_stmt* statement, int column, const char* kind, std::string& damage);
void read_module_row(sqlite3_stmt* statement, module_record& record);

// The statements that stream every module's rows, each child statement read one row ahead.
bool prepare_streams(catalogue_source& source, std::string& reason);
bool advance(sqlite3_stmt* statement, bool& has_row);

}  // namespace belvane
