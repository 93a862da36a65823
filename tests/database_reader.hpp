// A read-only connection of the tests' own, to look at what belvane-index wrote.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

struct database_reader {
    sqlite3* connection = nullptr;

    explicit database_reader(const std::filesystem::path& file) {
        sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    }
    ~database_reader() { sqlite3_close(connection); }
    database_reader(const database_reader&) = delete;
    database_reader& operator=(const database_reader&) = delete;

    // Every row, its columns joined by '|' ("NULL" for NULL), the rows by '\n'. `blob`, when
    // not empty, is bound to ?1 as a BLOB.
    std::string rows(const std::string& sql, const std::string& blob = {}) const {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            return std::string("error: ") + sqlite3_errmsg(connection);
        }
        if (!blob.empty()) {
            sqlite3_bind_blob(statement, 1, blob.data(), static_cast<int>(blob.size()),
                              SQLITE_TRANSIENT);
        }
        std::string text;
        int status = SQLITE_ROW;
        bool first = true;
        while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
            if (!first) text += '\n';
            first = false;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                if (c > 0) text += '|';
                const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                text += value != nullptr
                            ? std::string(value, static_cast<std::size_t>(
                                                     sqlite3_column_bytes(statement, c)))
                            : "NULL";
            }
        }
        if (status != SQLITE_DONE) text = std::string("error: ") + sqlite3_errmsg(connection);
        sqlite3_finalize(statement);
        return text;
    }
};
