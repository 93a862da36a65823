// The catalogue's reading of the database. Every query is fixed text; values are read, never
// spliced into SQL. The column names of later schemas are literals chosen by the features
// found.
#include "catalogue/catalogue_reading.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "database/schema.hpp"
#include "database/sqlite.hpp"
#include "catalogue/reading_parts.hpp"
#include "catalogue/pages/site_names_internal.hpp"

namespace belvane {

namespace {

// The oldest schema whose rows the pages need: version 2 added the player's reading.
constexpr std::int64_t oldest_readable_version = 2;

bool has_column(sqlite3* connection, const char* table, const char* column, bool& found,
                std::string& reason) {
    sqlite3_stmt* statement = nullptr;
    if (!prepare(connection, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", statement,
                 reason)) {
        return false;
    }
    sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, column, -1, SQLITE_STATIC);
    const int status = sqlite3_step(statement);
    found = status == SQLITE_ROW;
    if (status != SQLITE_ROW && status != SQLITE_DONE) reason = sqlite_reason(connection);
    sqlite3_finalize(statement);
    return status == SQLITE_ROW || status == SQLITE_DONE;
}

bool check_identity(catalogue_source& source, std::string& reason) {
    sqlite3* c = source.connection;
    std::int64_t application_id = 0;
    std::int64_t version = 0;
    std::int64_t tables = 0;
    if (!read_integer(c, "PRAGMA application_id", application_id, reason) ||
        !read_integer(c, "PRAGMA user_version", version, reason) ||
        !read_integer(c,
                      "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN"
                      " ('modules', 'samples', 'effects', 'notes', 'songs')",
                      tables, reason)) {
        reason = "cannot read the database " + quoted(source.file) + ": " + reason;
        return false;
    }
    if (application_id != index_application_id) {
        reason = quoted(source.file) + " is not a belvane-index database";
        return false;
    }
    if (version < oldest_readable_version) {
        reason = quoted(source.file) + " has schema version " + std::to_string(version) +
                 "; a run of belvane-index --db with its paths brings it up to date first";
        return false;
    }
    if (version > index_schema_version) {
        reason = quoted(source.file) + " has schema version " + std::to_string(version) +
                 ", which this belvane-index cannot read (it reads versions " +
                 std::to_string(oldest_readable_version) + " to " +
                 std::to_string(index_schema_version) + ")";
        return false;
    }
    if (tables != 5) {
        reason = quoted(source.file) + " is a belvane-index database without all its tables";
        return false;
    }
    return true;
}

bool find_features(catalogue_source& source, std::string& reason) {
    database_features& f = source.features;
    return has_column(source.connection, "modules", "member", f.member, reason) &&
           has_column(source.connection, "modules", "sha256", f.file_hash, reason) &&
           has_column(source.connection, "modules", "music_hash", f.music_hash, reason) &&
           has_column(source.connection, "samples", "hash", f.sample_hash, reason) &&
           has_column(source.connection, "modules", "module", f.verdict, reason) &&
           has_column(source.connection, "modules", "changed", f.changes, reason);
}

// The database's identity and the number of its last change (version 6).
bool read_change(catalogue_source& source, std::string& reason) {
    source.database_id.clear();
    source.change = -1;
    if (!source.features.changes) return true;
    sqlite3_stmt* statement = nullptr;
    if (!prepare(source.connection, "SELECT key, value FROM meta WHERE key IN ('database', 'change')",
                 statement, reason)) {
        return false;
    }
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        if (column_bytes(statement, 0) == "database") {
            source.database_id = column_bytes(statement, 1);
        } else {
            source.change = sqlite3_column_int64(statement, 1);
        }
    }
    if (status != SQLITE_DONE) reason = sqlite_reason(source.connection);
    sqlite3_finalize(statement);
    return status == SQLITE_DONE;
}

// Every module's page name, by module_id; names whose hashes collide get the id as well.
bool read_names(catalogue_source& source, std::string& reason) {
    sqlite3_stmt* statement = nullptr;
    if (!prepare(source.connection,
                 "SELECT module_id, path, " + member_column(source) +
                     " FROM modules ORDER BY module_id",
                 statement, reason)) {
        return false;
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> paths;
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        module_name name;
        name.module_id = sqlite3_column_int64(statement, 0);
        std::string path = column_bytes(statement, 1);
        std::optional<std::string> member;
        if (!is_null(statement, 2)) member = column_bytes(statement, 2);
        name.page = module_page_name(path, member);
        name.label = label_of(path, member);
        source.names.push_back(std::move(name));
        paths.emplace_back(std::move(path), std::move(member));
    }
    if (status != SQLITE_DONE) reason = sqlite_reason(source.connection);
    sqlite3_finalize(statement);
    if (status != SQLITE_DONE) return false;

    std::unordered_map<std::string, std::int32_t> uses;
    for (const module_name& name : source.names) ++uses[name.page];
    for (std::size_t i = 0; i < source.names.size(); ++i) {
        module_name& name = source.names[i];
        if (uses[name.page] > 1) {
            name.page = module_page_name_with_id(paths[i].first, paths[i].second, name.module_id);
        }
    }
    return true;
}

}  // namespace

bool open_catalogue_database(catalogue_source& source, const std::string& file,
                           std::string& reason) {
    source.file = file;
    struct stat status {};
    if (stat(file.c_str(), &status) != 0) {
        reason = "cannot read the database " + quoted(file) + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = "cannot read the database " + quoted(file) + ": not a regular file";
        return false;
    }
    // Only the calling thread uses the connection: no mutex on every call. SQLite's allocation
    // statistics take a mutex of their own on every allocation, and nothing reads them (when a
    // run of the index came first, SQLite is set up already and this changes nothing).
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // With the writer's busy timeout: another run may be writing the database meanwhile.
    std::string why;
    if (!open_reading_connection(file, source.connection, why)) {
        reason = "cannot read the database " + quoted(file) + ": " + why;
        close_catalogue_source(source);
        return false;
    }
    char* message = nullptr;
    // One read transaction for every query: the whole site shows one moment of the database.
    const bool began = sqlite3_exec(source.connection, "BEGIN", nullptr, nullptr, &message) ==
                       SQLITE_OK;
    sqlite3_free(message);
    if (!began || !check_identity(source, reason)) {
        if (!began) reason = "cannot read the database " + quoted(file) + ": " +
                             sqlite_reason(source.connection);
        close_catalogue_source(source);
        return false;
    }
    // The database read through SQLite's page cache, not mapped: every page of a mapping that
    // the pass over every row touches stays in the process's memory, which at a million
    // modules was most of the catalogue's, and the copies cost about as much as the mapping.
    sqlite3_exec(source.connection, "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);
    if (!find_features(source, why) || !read_change(source, why)) {
        reason = "cannot read the database " + quoted(file) + ": " +
                 (why.empty() ? sqlite_reason(source.connection) : why);
        close_catalogue_source(source);
        return false;
    }
    return true;
}

bool read_catalogue_links(catalogue_source& source, std::string& reason) {
    std::string why;
    const bool read = read_names(source, why) &&
                      (!source.features.file_hash ||
                       read_module_groups(source, "sha256", "copies", source.file_groups,
                                          source.file_group_of, why)) &&
                      (!source.features.music_hash ||
                       read_module_groups(source, "music_hash", "music", source.music_groups,
                                          source.music_group_of, why)) &&
                      (!source.features.sample_hash || read_sample_groups(source, why)) &&
                      (prepare_all_links(source), true) &&
                      prepare_streams(source, why) &&
                      advance(source.samples, source.samples_row) &&
                      advance(source.effects, source.effects_row) &&
                      advance(source.notes, source.notes_row) &&
                      advance(source.songs, source.songs_row);
    if (!read) {
        reason = "cannot read the database " + quoted(source.file) + ": " +
                 (why.empty() ? sqlite_reason(source.connection) : why);
        close_catalogue_source(source);
        return false;
    }
    return true;
}

bool open_catalogue_source(catalogue_source& source, const std::string& file,
                           std::string& reason) {
    return open_catalogue_database(source, file, reason) && read_catalogue_links(source, reason);
}

void close_catalogue_source(catalogue_source& source) {
    for (sqlite3_stmt** statement :
         {&source.modules, &source.samples, &source.effects, &source.notes, &source.songs}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    if (source.connection != nullptr) {
        sqlite3_exec(source.connection, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(source.connection);
    }
    source.connection = nullptr;
}

}  // namespace belvane
