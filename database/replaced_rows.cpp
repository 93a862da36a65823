// The rows a change replaces or removes, kept as they were for a reader that follows the
// changes (the catalogue), and how many of them are kept.
#include <string>

#include "database/schema.hpp"
#include "database/sqlite_internal.hpp"
#include "database/writer_statements_internal.hpp"

namespace belvane {

namespace {

// Sets meta's `replaced_from`: the first change whose replaced rows are all kept.
bool set_replaced_from(sqlite3* connection, std::int64_t first) {
    std::string reason;
    const std::string sql = "UPDATE meta SET value = " + std::to_string(first) + " WHERE key = 'replaced_from'";
    return run_sql(connection, sql.c_str(), reason);
}

// Keeps the rows of `module_id` as they are, before they are replaced or removed, for a reader
// that follows the changes. The run's first replaced row looks at what is kept: more than half
// of what may be kept, and the rows of earlier runs go; none said complete (a run that kept too
// many), and they are complete from this run on. A run that replaces more than may be kept
// keeps none, and says so: a reader makes everything again.
}  // namespace

bool keep_replaced_rows(index_database& database, sqlite3_int64 module_id) {
    writer_statements& s = *database.statements;
    sqlite3* c = database.connection.get();
    std::string reason;
    if (!s.replaced_looked_at) {
        s.replaced_looked_at = true;
        std::int64_t from = 0;
        if (!read_integer(c, "SELECT count(*) FROM replaced_modules", s.replaced_kept, reason) ||
            !read_integer(c, "SELECT value FROM meta WHERE key = 'replaced_from'", from, reason)) {
            return false;
        }
        if (s.replaced_kept > replaced_modules_kept / 2) {
            const std::string before = std::to_string(s.first_change);
            for (const char* table : {"replaced_modules", "replaced_samples", "replaced_effects",
                                      "replaced_songs"}) {
                const std::string sql = std::string("DELETE FROM ") + table + " WHERE replaced_in < " + before;
                if (!run_sql(c, sql.c_str(), reason)) {
                    return false;
                }
            }
            if (!read_integer(c, "SELECT count(*) FROM replaced_modules", s.replaced_kept, reason)) return false;
            from = replaced_from_none;  // set just below
        }
        if (from > s.first_change && !set_replaced_from(c, s.first_change)) return false;
    }
    if (!s.keeping_replaced) return true;
    // Rows this change wrote itself are no rows of before it: those it replaced are kept already,
    // or there were none (a module the change added).
    sqlite3_stmt* written = s.keep_replaced_change.get();
    sqlite3_bind_int64(written, 1, module_id);
    const int status = sqlite3_step(written);
    const bool of_this_change = status == SQLITE_ROW && sqlite3_column_int64(written, 0) == s.change;
    sqlite3_reset(written);
    if (status != SQLITE_ROW && status != SQLITE_DONE) return false;
    if (of_this_change) return true;
    if (s.replaced_kept >= replaced_modules_kept) {
        s.keeping_replaced = false;
        for (const char* table : {"replaced_modules", "replaced_samples", "replaced_effects",
                                  "replaced_songs"}) {
            if (!run_sql(c, (std::string("DELETE FROM ") + table).c_str(), reason)) return false;
        }
        return set_replaced_from(c, replaced_from_none);
    }
    for (const sqlite_statement& statement : s.keep_replaced) {
        sqlite3_bind_int64(statement.get(), 1, module_id);
        sqlite3_bind_int64(statement.get(), 2, s.change);
        if (!step_done(statement.get())) return false;
    }
    ++s.replaced_kept;
    return true;
}

}  // namespace belvane
