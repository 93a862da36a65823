// Inside the database room: the reading's views of a column (bytes, integers, integer lists,
// values in their range) and of a whole row of each table, shared by the stream of every
// module and by the queries of the changes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/reading/database_reading.hpp"
#include "database/sqlite_internal.hpp"
#include "database/table_columns_internal.hpp"

namespace belvane {

void assign_bytes(std::string& out, sqlite3_stmt* statement, int column);
bool is_null(sqlite3_stmt* statement, int column);
std::optional<std::string> optional_bytes(sqlite3_stmt* statement, int column);
std::int32_t integer32(sqlite3_stmt* statement, int column);

// An integer column whose value must lie in [low, high] (docs/index-format.md gives each
// range). A value out of it, of another type, or NULL, is damage: `damage` gets a note that
// names the column, and the value is taken as SQLite converts it to an integer, clamped into
// the range, so that no page shows or computes with what no run writes.
std::int64_t ranged(sqlite3_stmt* statement, int column, const char* name, std::int64_t low,
                    std::int64_t high, std::string& damage);
// A note of damage: `what` and why, after a "; " when notes came before.
void note_damage(std::string& damage, std::string_view what);

// The SELECT lists of each table, in the order of the room's declaration, so that a row's
// column is found by its name: modules' with NULL in place of a column that an older schema
// lacks (reading.module_columns), the samples' without their hash (the stream, which needs
// none), and the whole list of the others.
std::string sample_columns_without_hash();

// A module row, selected with reading.module_columns.
void read_module_row(sqlite3_stmt* statement, stored_module& module);
// A sample's row, selected with sample_column_names (or without the hash); values out of
// range go into `damage`.
void read_sample_row(sqlite3_stmt* statement, sample_row& row, std::string& damage);
// A song's row, selected with song_column_names.
song_row read_song_row(sqlite3_stmt* statement, std::string& damage);
// An effect's or note's row, selected with effect_column_names or note_column_names; `kind`
// ("effect", "note") names it in a note of damage.
counter_row read_counter_row(sqlite3_stmt* statement, const char* kind, std::string& damage);

}  // namespace belvane
