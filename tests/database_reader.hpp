// A read-only connection of the tests' own, to look at what belvane-index wrote.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/sqlite_handles.hpp"

struct database_reader {
    belvane::sqlite_connection owner;
    sqlite3* connection = nullptr;

    explicit database_reader(const std::filesystem::path& file) {
        sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
        owner.reset(connection);
    }
    // The same, with the paths under `run_folder` shown relative to it, as a run in that folder
    // named them: `modules` is then a view of the connection's own (the temporary schema comes
    // first), so that the tests read "c/a.mod" where the database holds "/tmp/.../c/a.mod".
    database_reader(const std::filesystem::path& file, const std::filesystem::path& run_folder)
        : database_reader(file) {
        const std::string prefix = run_folder.string() + "/";
        std::string hex;
        for (const unsigned char c : prefix) {
            const char* digits = "0123456789ABCDEF";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        std::string columns;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection, "SELECT name FROM pragma_table_info('modules', 'main')", -1,
                           &statement, nullptr);
        belvane::sqlite_statement table_info(statement);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            if (!columns.empty()) columns += ", ";
            columns += name != "path" ? name
                                      : "CASE WHEN CAST(substr(path, 1, " + std::to_string(prefix.size()) +
                                            ") AS BLOB) = X'" + hex + "' THEN substr(path, " +
                                            std::to_string(prefix.size() + 1) + ") ELSE path END AS path";
        }
        table_info.reset();
        const std::string view = "CREATE TEMP VIEW modules AS SELECT " + columns + " FROM main.modules";
        sqlite3_exec(connection, view.c_str(), nullptr, nullptr, nullptr);
        // The database's own views again, over that view.
        sqlite3_prepare_v2(connection, "SELECT substr(sql, 12) FROM main.sqlite_schema WHERE type = 'view'"
                           " AND sql LIKE 'CREATE VIEW %'", -1, &statement, nullptr);
        belvane::sqlite_statement view_list(statement);
        std::vector<std::string> views;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            views.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        view_list.reset();
        for (const std::string& rest : views) {
            sqlite3_exec(connection, ("CREATE TEMP VIEW" + rest).c_str(), nullptr, nullptr, nullptr);
        }
    }
    database_reader(const database_reader&) = delete;
    database_reader& operator=(const database_reader&) = delete;

    // Every row, its columns joined by '|' ("NULL" for NULL), the rows by '\n'. `blob`, when
    // not empty, is bound to ?1 as a BLOB.
    std::string rows(const std::string& sql, const std::string& blob = {}) const {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            return std::string("error: ") + sqlite3_errmsg(connection);
        }
        const belvane::sqlite_statement owned(statement);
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
        return text;
    }
};
