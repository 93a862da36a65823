#include "database/schema.hpp"

#include <cstring>
#include <iterator>

#include "database/sqlite_internal.hpp"
#include "record/collection_record.hpp"

namespace belvane {

std::span<const char* const> pitch_note_keys() {
    static constexpr std::array<const char*, note_keys.size() - 2> keys = [] {
        std::array<const char*, note_keys.size() - 2> pitches{};
        std::size_t count = 0;
        for (const counter_key& key : note_keys) {
            if (key.slot != slot_no_note && key.slot != slot_unknown_note) pitches[count++] = key.key;
        }
        return pitches;
    }();
    return keys;
}

bool read_schema_facts(sqlite3* connection, schema_facts& facts, std::string& reason) {
    return read_integer(connection, "PRAGMA application_id", facts.application_id, reason) &&
           read_integer(connection, "PRAGMA user_version", facts.user_version, reason) &&
           read_integer(connection, "SELECT count(*) FROM sqlite_schema", facts.objects,
                        reason) &&
           read_integer(connection,
                        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                        "('modules', 'samples', 'effects', 'notes')",
                        facts.expected_tables, reason) &&
           read_integer(connection,
                        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND"
                        " name = 'songs'",
                        facts.songs_table, reason);
}

bool journal_is_wal(sqlite3* connection) {
    sqlite_statement statement;
    std::string ignored;
    bool wal = false;
    if (prepare(connection, "PRAGMA journal_mode", statement, ignored) &&
        sqlite3_step(statement.get()) == SQLITE_ROW) {
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        wal = mode != nullptr && std::strcmp(mode, "wal") == 0;
    }
    return wal;
}

bool schema_is_ours(const std::string& file, const schema_facts& facts, std::string& reason) {
    const std::string left = "; it is left untouched";
    if (facts.application_id != index_application_id) {
        reason = quoted(file) + " is not a belvane-index database but " +
                 (facts.application_id == 0 ? std::string("an SQLite database of other tables")
                                            : "another program's SQLite database") +
                 left;
        return false;
    }
    if (facts.user_version < 1 || facts.user_version > index_schema_version) {
        reason = quoted(file) + " has schema version " +
                 std::to_string(facts.user_version) + ", which this belvane-index cannot read" +
                 " (it reads versions 1 to " + std::to_string(index_schema_version) + ")" + left;
        return false;
    }
    if (facts.expected_tables != expected_table_count ||
        (facts.user_version >= 2 && facts.songs_table != 1)) {
        reason = quoted(file) + " is a belvane-index database without all its tables" +
                 left;
        return false;
    }
    return true;
}

bool schema_transaction(sqlite3* connection, const char* const* statements, std::size_t count,
                        std::int32_t version, bool set_application_id, std::string& reason) {
    std::string identity = "PRAGMA user_version = " + std::to_string(version);
    if (set_application_id) {
        identity += "; PRAGMA application_id = " + std::to_string(index_application_id);
    }
    if (!run_sql(connection, "BEGIN IMMEDIATE", reason)) return false;
    bool done = true;
    for (std::size_t i = 0; i < count; ++i) done = done && run_sql(connection, statements[i], reason);
    done = done && run_sql(connection, identity.c_str(), reason) &&
           run_sql(connection, "COMMIT", reason);
    if (!done) {
        std::string ignored;
        run_sql(connection, "ROLLBACK", ignored);
    }
    return done;
}

bool create_schema(sqlite3* connection, std::string& reason) {
    return schema_transaction(connection, schema_statements, std::size(schema_statements),
                              index_schema_version, true, reason);
}

bool make_identity_indexes(sqlite3* connection, std::string& reason) {
    return run_transaction(connection, make_identity_index_statements, reason);
}

bool drop_identity_indexes(sqlite3* connection, std::string& reason) {
    return run_transaction(connection, drop_identity_index_statements, reason);
}

}  // namespace belvane
