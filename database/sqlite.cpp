#include "database/sqlite_internal.hpp"

#include <cstring>

#include "common/text_encoding.hpp"

namespace belvane {

void close_sqlite_connection::operator()(sqlite3* connection) const {
    sqlite3_close_v2(connection);
}

void finalize_sqlite_statement::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

bool close_connection_now(sqlite_connection& connection, std::string& reason) {
    sqlite3* open = connection.release();
    if (open == nullptr || sqlite3_close(open) == SQLITE_OK) return true;
    reason = sqlite_reason(open);
    sqlite3_close_v2(open);
    return false;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string sqlite_reason(sqlite3* connection) {
    if (connection == nullptr) return "out of memory";
    std::string reason = sqlite3_errmsg(connection);
    const int system_error = sqlite3_system_errno(connection);
    if (system_error != 0) reason += std::string(" (") + std::strerror(system_error) + ")";
    return reason;
}

bool open_reading_connection(const std::string& file, sqlite_connection& connection,
                             std::string& reason) {
    sqlite3* opened = nullptr;
    const int status = sqlite3_open_v2(file.c_str(), &opened,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    connection.reset(opened);
    if (status != SQLITE_OK) {
        reason = sqlite_reason(opened);
        connection.reset();
        return false;
    }
    sqlite3_busy_timeout(opened, busy_timeout_ms);
    return true;
}

bool run_sql(sqlite3* connection, const char* sql, std::string& reason) {
    char* message = nullptr;
    if (sqlite3_exec(connection, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    reason = message != nullptr ? message : sqlite_reason(connection);
    sqlite3_free(message);
    return false;
}

bool run_transaction(sqlite3* connection, const char* statements, std::string& reason) {
    if (run_sql(connection, statements, reason)) return true;
    if (sqlite3_get_autocommit(connection) == 0) {
        std::string ignored;
        run_sql(connection, "ROLLBACK", ignored);
    }
    return false;
}

bool prepare(sqlite3* connection, const std::string& sql, sqlite_statement& statement,
             std::string& reason) {
    sqlite3_stmt* prepared = nullptr;
    const int status = sqlite3_prepare_v2(connection, sql.c_str(), -1, &prepared, nullptr);
    statement.reset(prepared);
    if (status == SQLITE_OK) return true;
    reason = sqlite_reason(connection);
    return false;
}

bool prepare_persistent(sqlite3* connection, const char* sql, sqlite_statement& statement,
                        std::string& reason) {
    sqlite3_stmt* prepared = nullptr;
    const int status =
        sqlite3_prepare_v3(connection, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    statement.reset(prepared);
    if (status == SQLITE_OK) return true;
    reason = sqlite_reason(connection);
    return false;
}

bool step_done(sqlite3_stmt* statement) {
    const int status = sqlite3_step(statement);
    sqlite3_reset(statement);
    return status == SQLITE_DONE;
}

bool read_integer(sqlite3* connection, const char* sql, std::int64_t& value,
                  std::string& reason) {
    sqlite_statement statement;
    if (!prepare(connection, sql, statement, reason)) return false;
    const int status = sqlite3_step(statement.get());
    if (status == SQLITE_ROW) value = sqlite3_column_int64(statement.get(), 0);
    if (status != SQLITE_ROW) reason = sqlite_reason(connection);
    return status == SQLITE_ROW;
}

void bind_path(sqlite3_stmt* statement, int index, const std::string& path) {
    if (is_valid_utf8(path)) {
        sqlite3_bind_text(statement, index, path.data(), static_cast<int>(path.size()),
                          SQLITE_STATIC);
    } else {
        sqlite3_bind_blob(statement, index, path.data(), static_cast<int>(path.size()),
                          SQLITE_STATIC);
    }
}

void bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_STATIC);
}

void bind_bound(sqlite3_stmt* statement, int index, const std::string& bound, bool as_text) {
    if (as_text) {
        sqlite3_bind_text(statement, index, bound.data(), static_cast<int>(bound.size()),
                          SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_blob(statement, index, bound.data(), static_cast<int>(bound.size()),
                          SQLITE_TRANSIENT);
    }
}

void turn_off_memory_statistics() { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }

std::string column_bytes(sqlite3_stmt* statement, int column) {
    const void* data = sqlite3_column_blob(statement, column);
    const int length = sqlite3_column_bytes(statement, column);
    return data == nullptr ? std::string()
                           : std::string(static_cast<const char*>(data),
                                         static_cast<std::size_t>(length));
}

}  // namespace belvane
