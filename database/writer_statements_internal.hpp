// Inside the writer: its prepared statements, each finalized with the writer, and the rows of
// one module, which module_rows.cpp turns a result into.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <string>

#include "database/sqlite_handles.hpp"
#include "database/writer.hpp"

namespace belvane {

struct writer_statements {
    sqlite_statement begin;
    sqlite_statement commit;
    sqlite_statement rollback;
    sqlite_statement find_module;
    sqlite_statement rows_of_path;
    sqlite_statement delete_module;
    sqlite_statement delete_samples;
    sqlite_statement delete_effects;
    sqlite_statement delete_notes;
    sqlite_statement delete_songs;
    sqlite_statement insert_module;
    sqlite_statement paths_in_range;
    sqlite_statement count_change;
    // An archive's member rows losing their archive_size (a run stopped inside it), and
    // getting it back (read to its end).
    sqlite_statement unfinish_archive;
    sqlite_statement finish_archive;
    // A module's report: whether the row holds another than the one given, and the new one.
    sqlite_statement report_differs;
    sqlite_statement set_report_path;
    bool change_counted = false;  // the open transaction has taken its number of a change
    std::int64_t change = 0;      // that number: the `changed` of the rows it writes
    std::int64_t first_change = 0;  // the run's first number of a change, 0 before it
    // The rows replaced or removed, kept as they were (replaced_modules and the others).
    std::array<sqlite_statement, 4> keep_replaced{};
    sqlite_statement keep_replaced_change;  // the change that wrote a module's rows
    bool replaced_looked_at = false;  // the run's first replaced row has looked at the kept ones
    bool keeping_replaced = true;     // false once a run replaced more than are kept
    std::int64_t replaced_kept = 0;   // modules whose replaced rows are kept
    // One multi-row INSERT per number of rows, prepared when first needed: a module's child
    // rows go in one statement a table, which is most of the speed of a build.
    std::array<sqlite_statement, max_samples + 1> insert_samples{};
    std::array<sqlite_statement, effect_keys.size() + 1> insert_effects{};
    std::array<sqlite_statement, note_keys.size() + 1> insert_notes{};
    std::array<sqlite_statement, max_songs + 1> insert_songs{};
};

// An archive's size, NULL for a plain file.
void bind_archive_size(sqlite3_stmt* statement, int index, std::int64_t archive_size);

// The module row: every figure as the JSON line gives it, NULL where an error row has none.
// `module_id` is the row's old id to keep, or 0 for a new one.
bool insert_module_row(writer_statements& statements, sqlite3_int64 module_id,
                       const std::string& path, const module_result& result,
                       const std::string& member_text);

// The rows of an analysed module's samples, effects, notes and songs.
bool insert_child_rows(sqlite3* connection, writer_statements& statements,
                       sqlite3_int64 module_id, const module_result& result);

// Keeps the rows of `module_id` as they are, before they are replaced or removed.
bool keep_replaced_rows(index_database& database, sqlite3_int64 module_id);

}  // namespace belvane
