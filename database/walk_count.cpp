// The walk's count in `meta`: one key, 'last_walk', whose value is the count, a newline and
// the walk it counted.
#include "database/walk_count.hpp"

#include <charconv>

#include "database/sqlite_internal.hpp"

namespace belvane {

namespace {

constexpr char walk_key[] = "last_walk";

}  // namespace

bool read_walk_count(index_database& database, const std::string& walk, std::int64_t& count,
                     std::string& reason) {
    count = -1;
    sqlite_statement statement;
    if (!prepare(database.connection.get(), "SELECT value FROM meta WHERE key = ?1", statement, reason)) {
        return false;
    }
    const std::string key = walk_key;  // bound in place: it outlives the step
    bind_text(statement.get(), 1, key);
    const int status = sqlite3_step(statement.get());
    if (status == SQLITE_DONE) return true;
    if (status != SQLITE_ROW) {
        reason = sqlite_reason(database.connection.get());
        return false;
    }
    const std::string value = column_bytes(statement.get(), 0);
    const std::size_t end = value.find('\n');
    if (end == std::string::npos || value.compare(end + 1, std::string::npos, walk) != 0) return true;
    std::int64_t stored = 0;
    const auto [at, error] = std::from_chars(value.data(), value.data() + end, stored);
    if (error == std::errc() && at == value.data() + end && stored >= 0) count = stored;
    return true;
}

bool holds_no_rows(index_database& database, bool& empty, std::string& reason) {
    std::int64_t any = 0;
    if (!read_integer(database.connection.get(), "SELECT EXISTS (SELECT 1 FROM modules)", any, reason)) return false;
    empty = any == 0;
    return true;
}

bool write_walk_count(index_database& database, const std::string& walk, std::int64_t count,
                      std::string& reason) {
    sqlite_statement statement;
    if (!prepare(database.connection.get(),
                 "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)",
                 statement, reason)) {
        return false;
    }
    const std::string value = std::to_string(count) + "\n" + walk;
    const std::string key = walk_key;  // bound in place: it outlives the step
    bind_text(statement.get(), 1, key);
    bind_text(statement.get(), 2, value);
    if (!step_done(statement.get())) {
        reason = sqlite_reason(database.connection.get());
        return false;
    }
    return true;
}

}  // namespace belvane
