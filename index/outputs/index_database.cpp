// The database writer and the workers' lookups. Every value reaches SQL as a bound parameter;
// no statement text is ever built from a path or from module bytes.
#include "index_database.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

namespace belvane {

namespace {

// Shared by a new database and the upgrades, so that all of them get the same tables.
constexpr const char* create_songs =
    "CREATE TABLE songs ("
    " module_id INTEGER NOT NULL REFERENCES modules,"
    " number INTEGER NOT NULL,"
    " start INTEGER NOT NULL,"
    " duration_ms INTEGER,"
    " PRIMARY KEY (module_id, number)) WITHOUT ROWID";

// `modules` as version 3 has it, which the step from version 2 builds; the identities'
// columns follow these (add_sha256).
constexpr const char* create_modules =
    "CREATE TABLE modules ("
    " module_id INTEGER PRIMARY KEY,"
    " path TEXT NOT NULL,"
    " member TEXT,"
    " archive_size INTEGER,"
    " mtime_ns INTEGER,"
    " status TEXT NOT NULL CHECK (status IN ('ok', 'error')),"
    " error TEXT,"
    " file_size INTEGER,"
    " layout INTEGER,"
    " tag TEXT,"
    " title TEXT,"
    " sample_bytes INTEGER,"
    " header_size INTEGER,"
    " calculated_size INTEGER,"
    " song_length INTEGER,"
    " restart_byte INTEGER,"
    " stored_patterns INTEGER,"
    " pattern_list TEXT,"
    " beside TEXT,"
    " unused TEXT,"
    " channels INTEGER,"
    " duration_ms INTEGER)";

// One row per path and member, a plain file's NULL member counting as one value; the lookups
// by path and the searches of path ranges use it too.
constexpr const char* create_path_index =
    "CREATE UNIQUE INDEX modules_by_path ON modules (path, ifnull(member, ''))";

// The identities, in version 4. The columns are added to the tables of version 3, by a new
// database as by the upgrade, so that both get the same tables; NULL where there is no
// identity (an error row, a run with --no-hashes, a sample without bytes, music no player
// plays), which the partial indexes leave out.
constexpr const char* add_sha256 = "ALTER TABLE modules ADD COLUMN sha256 TEXT";
constexpr const char* add_music_hash = "ALTER TABLE modules ADD COLUMN music_hash TEXT";
constexpr const char* add_sample_hash = "ALTER TABLE samples ADD COLUMN hash TEXT";
// The indexes of the identities are made at the end of a run, when they are missing (see
// make_identity_indexes), not with the tables: hashes are random keys, and an index of them
// grown row by row has nearly every page changed by each batch, which made a first build of
// 20,000 modules about three times as long; made at the end, they are one sort.
constexpr const char* make_identity_index_statements =
    "BEGIN IMMEDIATE;"
    " CREATE INDEX IF NOT EXISTS modules_by_sha256 ON modules (sha256)"
    " WHERE sha256 IS NOT NULL;"
    " CREATE INDEX IF NOT EXISTS modules_by_music_hash ON modules (music_hash)"
    " WHERE music_hash IS NOT NULL;"
    " CREATE INDEX IF NOT EXISTS samples_by_hash ON samples (hash) WHERE hash IS NOT NULL;"
    " COMMIT";
constexpr const char* drop_identity_index_statements =
    "BEGIN IMMEDIATE;"
    " DROP INDEX IF EXISTS modules_by_sha256;"
    " DROP INDEX IF EXISTS modules_by_music_hash;"
    " DROP INDEX IF EXISTS samples_by_hash;"
    " COMMIT";

// What the identities find: each view holds the rows of the groups of more than one module,
// a group's rows together (in order of the hash, then of path and member). The groups are
// counted on the partial indexes, which hold only the rows that have the identity.
constexpr const char* create_same_file =
    "CREATE VIEW same_file AS"
    " SELECT path, member, sha256, copies FROM modules JOIN"
    " (SELECT sha256, count(*) AS copies FROM modules WHERE sha256 IS NOT NULL"
    " GROUP BY sha256 HAVING count(*) > 1) USING (sha256)"
    " ORDER BY sha256, path, member";
constexpr const char* create_same_music =
    "CREATE VIEW same_music AS"
    " SELECT path, member, music_hash, title, copies FROM modules JOIN"
    " (SELECT music_hash, count(*) AS copies FROM modules WHERE music_hash IS NOT NULL"
    " GROUP BY music_hash HAVING count(*) > 1) USING (music_hash)"
    " ORDER BY music_hash, path, member";
// A sample found twice in one module only is not shared: `modules` counts modules. CROSS JOIN
// keeps SQLite's join in this order: the modules in turn, each with its samples, so that the
// module rows are read once and in order rather than once for every shared sample (a third
// of the time on 20,000 modules).
constexpr const char* create_shared_samples =
    "CREATE VIEW shared_samples AS"
    " SELECT hash, path, member, number, name, modules"
    " FROM modules CROSS JOIN samples USING (module_id) CROSS JOIN"
    " (SELECT hash, count(DISTINCT module_id) AS modules FROM samples WHERE hash IS NOT NULL"
    " GROUP BY hash HAVING count(DISTINCT module_id) > 1) USING (hash)"
    " ORDER BY hash, path, member, number";

// Whether players take the file for a module, in version 5: `module` 1 or 0 (NULL in error
// rows), `not_module` why not, and `report_layout` the text report's layout where it differs
// from `layout`. Added after the identities, by a new database as by the upgrade.
constexpr const char* add_module = "ALTER TABLE modules ADD COLUMN module INTEGER";
constexpr const char* add_not_module = "ALTER TABLE modules ADD COLUMN not_module TEXT";
constexpr const char* add_report_layout = "ALTER TABLE modules ADD COLUMN report_layout INTEGER";

constexpr const char* schema_statements[] = {
    create_modules,
    create_path_index,
    "CREATE TABLE samples ("
    " module_id INTEGER NOT NULL REFERENCES modules,"
    " number INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " volume INTEGER NOT NULL,"
    " finetune INTEGER NOT NULL,"
    " loop_start INTEGER NOT NULL,"
    " loop_size INTEGER NOT NULL,"
    " uses INTEGER NOT NULL,"
    " PRIMARY KEY (module_id, number)) WITHOUT ROWID",
    "CREATE TABLE effects ("
    " module_id INTEGER NOT NULL REFERENCES modules,"
    " effect TEXT NOT NULL,"
    " count INTEGER NOT NULL,"
    " PRIMARY KEY (module_id, effect)) WITHOUT ROWID",
    "CREATE TABLE notes ("
    " module_id INTEGER NOT NULL REFERENCES modules,"
    " note TEXT NOT NULL,"
    " count INTEGER NOT NULL,"
    " PRIMARY KEY (module_id, note)) WITHOUT ROWID",
    create_songs,
    "CREATE VIEW effect_totals AS"
    " SELECT effect, sum(count) AS count, count(*) AS modules FROM effects GROUP BY effect",
    "CREATE VIEW note_totals AS"
    " SELECT note, sum(count) AS count, count(*) AS modules FROM notes GROUP BY note",
    add_sha256,
    add_music_hash,
    add_sample_hash,
    create_same_file,
    create_same_music,
    create_shared_samples,
    add_module,
    add_not_module,
    add_report_layout,
};

// Version 1 to 2: the player's reading. Version 1 rows lack it, so their times are cleared:
// no file then matches its row, and the next run that meets a file reads it again. The
// columns are added last in the table, where a new database has them too.
constexpr const char* upgrade_to_2[] = {
    "ALTER TABLE modules ADD COLUMN channels INTEGER",
    "ALTER TABLE modules ADD COLUMN duration_ms INTEGER",
    "UPDATE modules SET mtime_ns = NULL",
    create_songs,
};

// Version 2 to 3: archive members. `modules` gets `member` and `archive_size` and loses the
// UNIQUE of `path`, which SQLite can only do by building the table anew: its rows are copied
// aside, with their module_id so that the other tables still point at them, and back into the
// new table; indexes and triggers of one's own on `modules` are made again afterwards (see
// migrate_to_3). Every row is a plain file and stays valid: no file is read again for it.
constexpr const char* module_columns_2 =
    "module_id, path, mtime_ns, status, error, file_size, layout, tag, title, sample_bytes,"
    " header_size, calculated_size, song_length, restart_byte, stored_patterns, pattern_list,"
    " beside, unused, channels, duration_ms";

// Version 3 to 4: the identities (see add_sha256). Rows of version 3 have none, so their
// times are cleared, as in the step to version 2: the next run that meets a file reads it
// again and fills them.
constexpr const char* upgrade_to_4[] = {
    add_sha256,
    add_music_hash,
    add_sample_hash,
    "UPDATE modules SET mtime_ns = NULL",
    create_same_file,
    create_same_music,
    create_shared_samples,
};

// Version 4 to 5: the players' layout. Rows of version 4 hold the text report's reading of
// every file (a 6CHN module read as 15 samples on 4 channels), so their times are cleared, as
// in the step to version 2: the next run that meets a file reads it again. The same step gives
// the paths their stored spelling (see rewrite_paths).
constexpr const char* upgrade_to_5[] = {
    add_module,
    add_not_module,
    add_report_layout,
    "UPDATE modules SET mtime_ns = NULL",
};

// A page of the paths under a folder; an archive's path once, however many rows it has.
constexpr const char* paths_in_range_sql =
    "SELECT DISTINCT path FROM modules WHERE path > ?1 AND path < ?2 ORDER BY path LIMIT 256";

// The tables of version 1, which read_schema_facts looks for; version 2 adds `songs`.
constexpr std::int64_t expected_table_count = 4;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A path as the database spells it: stored_path against the run's working folder, or as it
// is for a caller that set none (the tests of this layer and of the catalogue).
std::string database_spelling(const std::string& working_folder, const std::string& path) {
    return working_folder.empty() ? path : stored_path(working_folder, path);
}

// The prefix of the paths under a folder, as the database spells them.
std::string database_prefix(const std::string& working_folder, const std::string& folder) {
    if (!working_folder.empty()) return stored_prefix(stored_path(working_folder, folder));
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// SQLite's message, with the system's when it has one (a failed open or write).
std::string sqlite_reason(sqlite3* connection) {
    if (connection == nullptr) return "out of memory";
    std::string reason = sqlite3_errmsg(connection);
    const int system_error = sqlite3_system_errno(connection);
    if (system_error != 0) reason += std::string(" (") + std::strerror(system_error) + ")";
    return reason;
}

bool run_sql(sqlite3* connection, const char* sql, std::string& reason) {
    char* message = nullptr;
    if (sqlite3_exec(connection, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    reason = message != nullptr ? message : sqlite_reason(connection);
    sqlite3_free(message);
    return false;
}

bool prepare(sqlite3* connection, const char* sql, sqlite3_stmt*& statement,
             std::string& reason) {
    if (sqlite3_prepare_v3(connection, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) == SQLITE_OK) {
        return true;
    }
    reason = sqlite_reason(connection);
    return false;
}

// Runs a statement that returns no rows, and resets it for the next use.
bool step_done(sqlite3_stmt* statement) {
    const int status = sqlite3_step(statement);
    sqlite3_reset(statement);
    return status == SQLITE_DONE;
}

// Paths are bytes: TEXT when they are valid UTF-8, otherwise a BLOB of the same bytes, so
// that CAST(path AS BLOB) always gives the exact bytes back.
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

void append_number(std::string& out, std::int32_t value) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// A JSON array of the entries [first, end) of `values`.
template <typename Values>
void json_array(std::string& out, const Values& values, std::int32_t first, std::int32_t end) {
    out.clear();
    out += '[';
    for (std::int32_t i = first; i < end; ++i) {
        if (i > first) out += ',';
        append_number(out, values[i]);
    }
    out += ']';
}

// Holds the database for one run. The lock lives on a file of its own beside the database,
// never on the database file, whose locks belong to SQLite.
database_open_status take_run_lock(index_database& database, std::string& reason) {
    for (;;) {
        // Never through a link: a link planted at the lock's name would make the run create or
        // lock a file elsewhere.
        const int descriptor =
            open(database.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (descriptor < 0) {
            reason = "cannot lock the database " + quoted(database.file) + ": " +
                     quoted(database.lock_file) + ": " + std::strerror(errno);
            return database_open_status::failed;
        }
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(descriptor);
            if (error == EWOULDBLOCK) {
                reason = "the database " + quoted(database.file) +
                         " is being updated by another run; it is left to that run";
                return database_open_status::busy;
            }
            reason = "cannot lock the database " + quoted(database.file) + ": " +
                     std::strerror(error);
            return database_open_status::failed;
        }
        // A run that ends removes its lock file; when this one was removed between the open
        // and the lock, lock the file that now has the name instead.
        struct stat locked {};
        struct stat named {};
        if (fstat(descriptor, &locked) == 0 && lstat(database.lock_file.c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            database.lock_descriptor = descriptor;
            return database_open_status::opened;
        }
        close(descriptor);
    }
}

void release_run_lock(index_database& database) {
    if (database.lock_descriptor < 0) return;
    // Removed while still locked, so that no other run can hold a lock on a file without a name.
    unlink(database.lock_file.c_str());
    close(database.lock_descriptor);
    database.lock_descriptor = -1;
}

void finalize_statements(index_database& database) {
    for (sqlite3_stmt** statement :
         {&database.begin, &database.commit, &database.rollback, &database.find_module,
          &database.rows_of_path,
          &database.delete_module, &database.delete_samples, &database.delete_effects,
          &database.delete_notes, &database.delete_songs, &database.insert_module,
          &database.paths_in_range}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    auto finalize_all = [](auto& statements) {
        for (sqlite3_stmt*& statement : statements) {
            sqlite3_finalize(statement);
            statement = nullptr;
        }
    };
    finalize_all(database.insert_samples);
    finalize_all(database.insert_effects);
    finalize_all(database.insert_notes);
    finalize_all(database.insert_songs);
}

void close_connection(index_database& database) {
    finalize_statements(database);
    sqlite3_close(database.connection);
    database.connection = nullptr;
}

struct schema_facts {
    std::int64_t application_id = 0;
    std::int64_t user_version = 0;
    std::int64_t objects = 0;          // entries of sqlite_schema
    std::int64_t expected_tables = 0;  // how many of the four tables of version 1 exist
    std::int64_t songs_table = 0;      // 1 when `songs` exists
};

bool read_integer(sqlite3* connection, const char* sql, std::int64_t& value,
                  std::string& reason) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) != SQLITE_OK) {
        reason = sqlite_reason(connection);
        return false;
    }
    const int status = sqlite3_step(statement);
    if (status == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    if (status != SQLITE_ROW) reason = sqlite_reason(connection);
    sqlite3_finalize(statement);
    return status == SQLITE_ROW;
}

// Reads what tells our databases from others, without writing anything.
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
    sqlite3_stmt* statement = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(connection, "PRAGMA journal_mode", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        wal = mode != nullptr && std::strcmp(mode, "wal") == 0;
    }
    sqlite3_finalize(statement);
    return wal;
}

// Runs `statements` and sets user_version to `version`, all in one transaction: a failure
// anywhere leaves the database as it was.
template <std::size_t count>
bool schema_transaction(sqlite3* connection, const char* const (&statements)[count],
                        std::int32_t version, bool set_application_id, std::string& reason) {
    std::string identity = "PRAGMA user_version = " + std::to_string(version);
    if (set_application_id) {
        identity += "; PRAGMA application_id = " + std::to_string(index_application_id);
    }
    if (!run_sql(connection, "BEGIN IMMEDIATE", reason)) return false;
    bool done = true;
    for (const char* sql : statements) done = done && run_sql(connection, sql, reason);
    done = done && run_sql(connection, identity.c_str(), reason) &&
           run_sql(connection, "COMMIT", reason);
    if (!done) {
        std::string ignored;
        run_sql(connection, "ROLLBACK", ignored);
    }
    return done;
}

// The statements that make the indexes and triggers of one's own on `modules` again.
bool read_own_objects(sqlite3* connection, std::vector<std::string>& statements,
                      std::string& reason) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection,
                           "SELECT sql FROM sqlite_schema WHERE tbl_name = 'modules' AND"
                           " type IN ('index', 'trigger') AND sql IS NOT NULL ORDER BY type, rowid",
                           -1, &statement, nullptr) != SQLITE_OK) {
        reason = sqlite_reason(connection);
        return false;
    }
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        statements.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    if (status != SQLITE_DONE) reason = sqlite_reason(connection);
    sqlite3_finalize(statement);
    return status == SQLITE_DONE;
}

// Version 2 to 3 (see module_columns_2), in one transaction as schema_transaction does it. The
// copy aside lives in the connection's temporary database, so a failure leaves no trace.
bool migrate_to_3(sqlite3* connection, std::string& reason) {
    if (!run_sql(connection, "BEGIN IMMEDIATE", reason)) return false;
    std::vector<std::string> own_objects;
    bool done = read_own_objects(connection, own_objects, reason);
    const std::string columns = module_columns_2;
    std::vector<std::string> steps = {
        "CREATE TEMP TABLE modules_version_2 AS SELECT " + columns + " FROM modules",
        "DROP TABLE modules",
        create_modules,
        "INSERT INTO modules (" + columns + ") SELECT " + columns +
            " FROM temp.modules_version_2 ORDER BY module_id",
        "DROP TABLE temp.modules_version_2",
        create_path_index,
    };
    steps.insert(steps.end(), own_objects.begin(), own_objects.end());
    steps.emplace_back("PRAGMA user_version = 3");
    steps.emplace_back("COMMIT");
    for (const std::string& sql : steps) done = done && run_sql(connection, sql.c_str(), reason);
    if (!done) {
        std::string ignored;
        run_sql(connection, "ROLLBACK", ignored);
    }
    return done;
}

// Runs `statements`, which open and commit a transaction of their own; a failure rolls it back.
bool run_transaction(sqlite3* connection, const char* statements, std::string& reason) {
    if (run_sql(connection, statements, reason)) return true;
    if (sqlite3_get_autocommit(connection) == 0) {
        std::string ignored;
        run_sql(connection, "ROLLBACK", ignored);
    }
    return false;
}

// The indexes of the identities that are missing: after a new database's first run, after an
// upgrade's run, after a run that was killed before its end.
bool make_identity_indexes(sqlite3* connection, std::string& reason) {
    return run_transaction(connection, make_identity_index_statements, reason);
}

bool create_schema(sqlite3* connection, std::string& reason) {
    return schema_transaction(connection, schema_statements, index_schema_version, true, reason);
}

// One row whose path gets another spelling, or goes when its new spelling is taken already.
struct respelled_row {
    sqlite3_int64 id = 0;
    std::string path;
    bool has_member = false;
    std::string member;
};

bool read_respelled_rows(sqlite3* connection, const std::string& database_folder,
                         std::vector<respelled_row>& rows, std::string& reason) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, "SELECT module_id, path, member FROM modules", -1,
                           &statement, nullptr) != SQLITE_OK) {
        reason = sqlite_reason(connection);
        return false;
    }
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 1));
        const std::string old_path(bytes != nullptr ? bytes : "",
                                   static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
        std::string path;
        if (!old_path.empty() && old_path.front() == '/') {
            path = stored_path("/", old_path);
        } else {
            // Relative to the folder of the database, when that names a file now; otherwise the
            // row is left, and the sweep of its folder drops it once the file is read again.
            struct stat status_now {};
            path = stored_path(database_folder, old_path);
            if (stat(path.c_str(), &status_now) != 0 || !S_ISREG(status_now.st_mode)) continue;
        }
        if (path == old_path) continue;
        respelled_row row{sqlite3_column_int64(statement, 0), path, false, {}};
        if (sqlite3_column_type(statement, 2) != SQLITE_NULL) {
            row.has_member = true;
            row.member = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
        }
        rows.push_back(std::move(row));
    }
    if (status != SQLITE_DONE) reason = sqlite_reason(connection);
    sqlite3_finalize(statement);
    return status == SQLITE_DONE;
}

// Inside the step to version 5: every absolute path gets its stored spelling, and so does every
// relative one that names a file taken against the database's folder. A row whose new spelling
// another row has already (the same file under two spellings) goes, with its child rows.
bool rewrite_paths(sqlite3* connection, const std::string& database_folder, std::string& reason) {
    std::vector<respelled_row> rows;
    if (!read_respelled_rows(connection, database_folder, rows, reason)) return false;
    if (rows.empty()) return true;
    sqlite3_stmt* taken = nullptr;
    sqlite3_stmt* update = nullptr;
    std::vector<sqlite3_stmt*> deletes;
    bool done =
        sqlite3_prepare_v2(connection,
                           "SELECT 1 FROM modules WHERE path = ?1 AND ifnull(member, '') = ?2",
                           -1, &taken, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(connection, "UPDATE modules SET path = ?1 WHERE module_id = ?2", -1,
                           &update, nullptr) == SQLITE_OK;
    for (const char* table : {"samples", "effects", "notes", "songs", "modules"}) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = std::string("DELETE FROM ") + table + " WHERE module_id = ?1";
        done = done && sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK;
        deletes.push_back(statement);
    }
    for (const respelled_row& row : rows) {
        if (!done) break;
        bind_path(taken, 1, row.path);
        bind_text(taken, 2, row.member);
        const int found = sqlite3_step(taken);
        sqlite3_reset(taken);
        if (found == SQLITE_ROW) {
            for (sqlite3_stmt* statement : deletes) {
                sqlite3_bind_int64(statement, 1, row.id);
                done = done && step_done(statement);
            }
        } else {
            bind_path(update, 1, row.path);
            sqlite3_bind_int64(update, 2, row.id);
            done = found == SQLITE_DONE && step_done(update);
        }
    }
    if (!done) reason = sqlite_reason(connection);
    sqlite3_finalize(taken);
    sqlite3_finalize(update);
    for (sqlite3_stmt* statement : deletes) sqlite3_finalize(statement);
    return done;
}

// Version 4 to 5 (see upgrade_to_5 and rewrite_paths), in one transaction.
bool migrate_to_5(sqlite3* connection, const std::string& database_folder, std::string& reason) {
    if (!run_sql(connection, "BEGIN IMMEDIATE", reason)) return false;
    bool done = true;
    for (const char* sql : upgrade_to_5) done = done && run_sql(connection, sql, reason);
    done = done && rewrite_paths(connection, database_folder, reason) &&
           run_sql(connection, "PRAGMA user_version = 5", reason) &&
           run_sql(connection, "COMMIT", reason);
    if (!done) {
        std::string ignored;
        run_sql(connection, "ROLLBACK", ignored);
    }
    return done;
}

// Brings a database of an older schema version of ours up to index_schema_version, one step
// per version, each in its own transaction. `database_folder`: the stored spelling of the
// database file's folder, which relative paths of old rows are taken against.
bool migrate_schema(sqlite3* connection, std::int64_t from_version,
                    const std::string& database_folder, std::string& reason) {
    static_assert(index_schema_version == 5, "a new version needs its step here");
    return (from_version >= 2 || schema_transaction(connection, upgrade_to_2, 2, false, reason)) &&
           (from_version >= 3 || migrate_to_3(connection, reason)) &&
           (from_version >= 4 || schema_transaction(connection, upgrade_to_4, 4, false, reason)) &&
           (from_version >= 5 || migrate_to_5(connection, database_folder, reason));
}

// Whether the file is one of ours, of a version this program reads; `reason` says why not.
database_open_status check_identity(const index_database& database, const schema_facts& facts,
                                    std::string& reason) {
    const std::string left = "; it is left untouched";
    if (facts.application_id != index_application_id) {
        reason = quoted(database.file) + " is not a belvane-index database but " +
                 (facts.application_id == 0 ? std::string("an SQLite database of other tables")
                                            : "another program's SQLite database") +
                 left;
        return database_open_status::not_ours;
    }
    if (facts.user_version < 1 || facts.user_version > index_schema_version) {
        reason = quoted(database.file) + " has schema version " +
                 std::to_string(facts.user_version) + ", which this belvane-index cannot read" +
                 " (it reads versions 1 to " + std::to_string(index_schema_version) + ")" + left;
        return database_open_status::not_ours;
    }
    if (facts.expected_tables != expected_table_count ||
        (facts.user_version >= 2 && facts.songs_table != 1)) {
        reason = quoted(database.file) + " is a belvane-index database without all its tables" +
                 left;
        return database_open_status::not_ours;
    }
    return database_open_status::opened;
}

bool prepare_writer_statements(index_database& database, std::string& reason) {
    sqlite3* c = database.connection;
    return prepare(c, "BEGIN IMMEDIATE", database.begin, reason) &&
           prepare(c, "COMMIT", database.commit, reason) &&
           prepare(c, "ROLLBACK", database.rollback, reason) &&
           prepare(c,
                   "SELECT module_id, status = 'ok' AND file_size IS ?2 AND mtime_ns IS ?3 AND"
                   " archive_size IS ?5 AND (?6 = 0 OR sha256 IS NOT NULL)"
                   " FROM modules WHERE path = ?1 AND ifnull(member, '') = ?4",
                   database.find_module, reason) &&
           prepare(c,
                   "SELECT module_id, member IS NULL, status = 'ok' AND file_size IS ?2 AND"
                   " mtime_ns IS ?3 AND archive_size IS NULL AND (?4 = 0 OR sha256 IS NOT NULL)"
                   " FROM modules WHERE path = ?1",
                   database.rows_of_path, reason) &&
           prepare(c, "DELETE FROM modules WHERE module_id = ?1", database.delete_module,
                   reason) &&
           prepare(c, "DELETE FROM samples WHERE module_id = ?1", database.delete_samples,
                   reason) &&
           prepare(c, "DELETE FROM effects WHERE module_id = ?1", database.delete_effects,
                   reason) &&
           prepare(c, "DELETE FROM notes WHERE module_id = ?1", database.delete_notes, reason) &&
           prepare(c, "DELETE FROM songs WHERE module_id = ?1", database.delete_songs, reason) &&
           prepare(c,
                   "INSERT INTO modules (module_id, path, mtime_ns, status, error, file_size,"
                   " layout, tag, title, sample_bytes, header_size, calculated_size,"
                   " song_length, restart_byte, stored_patterns, pattern_list, beside, unused,"
                   " channels, duration_ms, member, archive_size, sha256, music_hash, module,"
                   " not_module, report_layout)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15,"
                   " ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27)",
                   database.insert_module, reason) &&
           prepare(c, paths_in_range_sql, database.paths_in_range, reason);
}

// Ends the run's writing after a failed statement: the open batch is rolled back, so no
// module is ever committed in part.
bool fail_write(index_database& database, std::string& reason) {
    reason = "cannot write to the database " + quoted(database.file) + ": " +
             sqlite_reason(database.connection);
    if (database.in_transaction && sqlite3_get_autocommit(database.connection) == 0) {
        step_done(database.rollback);
    }
    database.in_transaction = false;
    database.modules_in_transaction = 0;
    database.failed = true;
    return false;
}

bool ensure_transaction(index_database& database, std::string& reason) {
    if (database.failed) {
        reason = "the database " + quoted(database.file) + " took no more writes after a failure";
        return false;
    }
    if (database.in_transaction) return true;
    if (!step_done(database.begin)) return fail_write(database, reason);
    database.in_transaction = true;
    database.modules_in_transaction = 0;
    database.transaction_start = std::chrono::steady_clock::now();
    return true;
}

// Commits when the batch is full or has been open long enough, unless an archive is open:
// its rows go in one transaction.
bool commit_when_due(index_database& database, std::string& reason) {
    if (database.in_archive ||
        (database.modules_in_transaction < modules_per_transaction &&
         std::chrono::steady_clock::now() - database.transaction_start < longest_transaction)) {
        return true;
    }
    return commit_batch(database, reason);
}

bool finish_module(index_database& database, std::string& reason) {
    ++database.modules_in_transaction;
    return commit_when_due(database, reason);
}

bool delete_rows(index_database& database, sqlite3_int64 module_id) {
    for (sqlite3_stmt* statement : {database.delete_samples, database.delete_effects,
                                    database.delete_notes, database.delete_songs,
                                    database.delete_module}) {
        sqlite3_bind_int64(statement, 1, module_id);
        if (!step_done(statement)) return false;
    }
    return true;
}

// An archive's size, NULL for a plain file.
void bind_archive_size(sqlite3_stmt* statement, int index, std::int64_t archive_size) {
    if (archive_size >= 0) {
        sqlite3_bind_int64(statement, index, archive_size);
    } else {
        sqlite3_bind_null(statement, index);
    }
}

// What the database holds for a path and member: its module_id (0: nothing, -1: the lookup
// failed), and whether that is an analysed file as `result` found it. A result with the
// identities finds a row without them changed, so that they get filled; one without them
// (--no-hashes) takes a row with them as it is, and they stay.
struct known_module {
    sqlite3_int64 id = 0;
    bool same_file = false;
};

// `member_text` is member_json's, or empty for a plain file.
known_module find_module(index_database& database, const std::string& path,
                         const module_result& result, const std::string& member_text) {
    sqlite3_stmt* s = database.find_module;
    bind_path(s, 1, path);
    sqlite3_bind_int64(s, 2, result.file_size);
    sqlite3_bind_int64(s, 3, result.mtime_ns);
    bind_text(s, 4, member_text);
    bind_archive_size(s, 5, result.archive_size);
    sqlite3_bind_int(s, 6, result.identified ? 1 : 0);
    const int status = sqlite3_step(s);
    known_module known;
    if (status == SQLITE_ROW) {
        known.id = sqlite3_column_int64(s, 0);
        known.same_file = sqlite3_column_int(s, 1) != 0;
    } else if (status != SQLITE_DONE) {
        known.id = -1;
    }
    sqlite3_reset(s);
    return known;
}

// One of the rows of a path.
struct path_row {
    sqlite3_int64 id = 0;
    bool plain = false;      // the path's row as a plain file (or an archive's own error row)
    bool same_file = false;  // plain, analysed, of the size and time asked about
};

// Every row of `path`, read whole before any of them is changed; `same_file` as find_module
// has it, for a result of this size and time, with the identities when `identified`.
bool rows_of(index_database& database, const std::string& path, std::int64_t file_size,
             std::int64_t mtime_ns, bool identified, std::vector<path_row>& rows) {
    rows.clear();
    sqlite3_stmt* s = database.rows_of_path;
    bind_path(s, 1, path);
    sqlite3_bind_int64(s, 2, file_size);
    sqlite3_bind_int64(s, 3, mtime_ns);
    sqlite3_bind_int(s, 4, identified ? 1 : 0);
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(s)) == SQLITE_ROW) {
        rows.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int(s, 1) != 0,
                        sqlite3_column_int(s, 2) != 0});
    }
    sqlite3_reset(s);
    return status == SQLITE_DONE;
}

// The INSERT of `rows` rows into a child table, prepared on its first use.
sqlite3_stmt* rows_statement(sqlite3* connection, sqlite3_stmt*& statement, const char* head,
                             const char* row, std::size_t rows) {
    if (statement != nullptr) return statement;
    std::string sql = head;
    for (std::size_t i = 0; i < rows; ++i) {
        if (i > 0) sql += ", ";
        sql += row;
    }
    std::string ignored;
    prepare(connection, sql.c_str(), statement, ignored);
    return statement;
}

// The rows of the counters above zero, keyed as JSON Lines key them.
template <std::size_t key_count>
bool insert_counts(sqlite3* connection, std::array<sqlite3_stmt*, key_count + 1>& statements,
                   const char* head, sqlite3_int64 module_id, const counter_table& counts,
                   const std::array<counter_key, key_count>& keys) {
    std::size_t rows = 0;
    for (const counter_key& key : keys) rows += counts.slot[key.slot] > 0 ? 1 : 0;
    if (rows == 0) return true;
    sqlite3_stmt* statement =
        rows_statement(connection, statements[rows], head, "(?, ?, ?)", rows);
    if (statement == nullptr) return false;
    int parameter = 0;
    for (const counter_key& key : keys) {
        const std::int32_t count = counts.slot[key.slot];
        if (count <= 0) continue;
        sqlite3_bind_int64(statement, ++parameter, module_id);
        sqlite3_bind_text(statement, ++parameter, key.key, -1, SQLITE_STATIC);
        sqlite3_bind_int(statement, ++parameter, count);
    }
    return step_done(statement);
}

// A hash that is absent, or not taken (--no-hashes), is NULL.
void bind_hash(sqlite3_stmt* statement, int index, bool identified, const hash128_text& hash) {
    if (identified && hash.present) {
        sqlite3_bind_text(statement, index, hash.hex.data(), hash128_hex_digits, SQLITE_STATIC);
    } else {
        sqlite3_bind_null(statement, index);
    }
}

bool insert_samples(index_database& database, sqlite3_int64 module_id,
                    const module_result& result) {
    const module_analysis& analysis = facts_of(result);
    const auto count = static_cast<std::size_t>(sample_count(analysis.summary));
    sqlite3_stmt* statement = rows_statement(
        database.connection, database.insert_samples[count],
        "INSERT OR ROLLBACK INTO samples (module_id, number, name, size, volume, finetune, loop_start,"
        " loop_size, uses, hash) VALUES ",
        "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", count);
    if (statement == nullptr) return false;
    // The names must stay in place until the statement has run.
    std::array<std::string, max_samples> names;
    int parameter = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const sample_record& sample = analysis.samples[i];
        latin1_to_utf8(sample.name.data(), names[i]);
        sqlite3_bind_int64(statement, ++parameter, module_id);
        sqlite3_bind_int(statement, ++parameter, static_cast<int>(i + 1));
        bind_text(statement, ++parameter, names[i]);
        sqlite3_bind_int(statement, ++parameter, sample.size);
        sqlite3_bind_int(statement, ++parameter, sample.volume);
        sqlite3_bind_int(statement, ++parameter, sample.finetune);
        sqlite3_bind_int(statement, ++parameter, sample.loop_start);
        sqlite3_bind_int(statement, ++parameter, sample.loop_size);
        sqlite3_bind_int(statement, ++parameter,
                         analysis.counters.slot[slot_sample_base + static_cast<int>(i) + 1]);
        bind_hash(statement, ++parameter, result.identified, result.identity.samples[i].hash);
    }
    return step_done(statement);
}

// The songs' rows; an endless song's duration is unknown, so NULL.
bool insert_songs(index_database& database, sqlite3_int64 module_id,
                  const playback_reading& reading) {
    // Clamped so that a bad count can never read past the songs.
    const auto count = static_cast<std::size_t>(std::clamp(reading.song_count, std::int32_t{0}, max_songs));
    if (count == 0) return true;
    sqlite3_stmt* statement = rows_statement(
        database.connection, database.insert_songs[count],
        "INSERT OR ROLLBACK INTO songs (module_id, number, start, duration_ms) VALUES ",
        "(?, ?, ?, ?)", count);
    if (statement == nullptr) return false;
    int parameter = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const song_timing& song = reading.songs[i];
        sqlite3_bind_int64(statement, ++parameter, module_id);
        sqlite3_bind_int(statement, ++parameter, static_cast<int>(i + 1));
        sqlite3_bind_int(statement, ++parameter, song.start);
        if (song.endless) {
            sqlite3_bind_null(statement, ++parameter);
        } else {
            sqlite3_bind_int64(statement, ++parameter, song.duration_ms);
        }
    }
    return step_done(statement);
}

// The module row: every figure as the JSON line gives it (facts_of: the players' layout), NULL
// where an error row has none.
bool insert_module_row(index_database& database, sqlite3_int64 module_id, const std::string& path,
                       const module_result& result, const std::string& member_text) {
    sqlite3_stmt* s = database.insert_module;
    sqlite3_clear_bindings(s);
    if (module_id > 0) sqlite3_bind_int64(s, 1, module_id);
    bind_path(s, 2, path);
    if (!result.member.empty()) bind_text(s, 21, member_text);
    bind_archive_size(s, 22, result.archive_size);
    std::string title, tag, pattern_list, beside, unused;
    if (!result.analysed) {
        sqlite3_bind_text(s, 4, "error", -1, SQLITE_STATIC);
        bind_text(s, 5, result.error);
        return step_done(s);
    }
    const module_analysis& analysis = facts_of(result);
    const module_summary& summary = analysis.summary;
    const song_record& song = analysis.song;
    const std::int32_t header_size = header_and_pattern_bytes(summary);
    const std::int32_t layout = sample_count(summary);
    const std::int32_t report_layout = sample_count(result.analysis.summary);
    sqlite3_bind_int64(s, 3, result.mtime_ns);
    sqlite3_bind_text(s, 4, "ok", -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 6, summary.file_length);
    sqlite3_bind_int(s, 7, layout);
    if (layout == max_samples) {
        latin1_to_utf8(result.layout_tag.data(), tag);
        bind_text(s, 8, tag);
    }
    latin1_to_utf8(song.title.data(), title);
    bind_text(s, 9, title);
    sqlite3_bind_int(s, 10, summary.sample_bytes);
    sqlite3_bind_int(s, 11, header_size);
    sqlite3_bind_int64(s, 12, static_cast<std::int64_t>(header_size) + summary.sample_bytes);
    sqlite3_bind_int(s, 13, song.song_length);
    sqlite3_bind_int(s, 14, song.restart_byte);
    sqlite3_bind_int(s, 15, summary.stored_patterns);
    json_array(pattern_list, song.pattern_list, 0, pattern_list_entries);
    bind_text(s, 16, pattern_list);
    const position_range positions = beside_positions(song, summary);
    json_array(beside, song.pattern_list, positions.first, positions.end);
    bind_text(s, 17, beside);
    json_array(unused, summary.unused_list, 0, summary.unused_count);
    bind_text(s, 18, unused);
    // NULL for what is unknown: a tag no player knows, no song, or a first song without end.
    const playback_reading& playback = result.playback;
    if (playback.channels > 0) sqlite3_bind_int(s, 19, playback.channels);
    if (playback.song_count > 0 && !playback.songs[0].endless) {
        sqlite3_bind_int64(s, 20, playback.songs[0].duration_ms);
    }
    if (result.identified) {
        sqlite3_bind_text(s, 23, result.identity.sha256.data(), sha256_hex_digits, SQLITE_STATIC);
        bind_hash(s, 24, true, result.identity.music_hash);
    }
    sqlite3_bind_int(s, 25, result.verdict.module ? 1 : 0);
    if (!result.verdict.module) sqlite3_bind_text(s, 26, result.verdict.reason, -1, SQLITE_STATIC);
    if (report_layout != layout) sqlite3_bind_int(s, 27, report_layout);
    return step_done(s);
}

// Binds a range bound as TEXT or as BLOB, so that one pass meets only paths of that type:
// SQLite orders every TEXT value before every BLOB.
void bind_bound(sqlite3_stmt* statement, int index, const std::string& bound, bool as_text) {
    if (as_text) {
        sqlite3_bind_text(statement, index, bound.data(), static_cast<int>(bound.size()),
                          SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_blob(statement, index, bound.data(), static_cast<int>(bound.size()),
                          SQLITE_TRANSIENT);
    }
}

// The next page of paths under a folder, after `after`, all TEXT or all BLOB.
bool next_paths_page(sqlite3* connection, sqlite3_stmt* statement, const std::string& after,
                     const std::string& end, bool as_text, std::vector<std::string>& page,
                     std::string& reason) {
    page.clear();
    bind_bound(statement, 1, after, as_text);
    bind_bound(statement, 2, end, as_text);
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
        page.emplace_back(bytes != nullptr ? bytes : "",
                          static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_reset(statement);
    if (status == SQLITE_DONE) return true;
    reason = sqlite_reason(connection);
    return false;
}

// Calls `gone` with each path under the folder that no longer names a file, a page at a time,
// so that memory does not grow with the folder. Both passes: SQLite orders every TEXT value
// before every BLOB, so each meets only the paths of its type.
// path_is_gone for paths in sorted order: each folder is listed once, as the walk lists it,
// instead of a stat for every file. The listings of the folders above stay while the paths
// go down into subfolders and back, so memory grows with the depth, never with the collection.
struct folder_names {
    std::string folder;
    int error = 0;  // why the folder could not be listed, or 0
    std::vector<std::pair<std::string, unsigned char>> entries;  // name, d_type; sorted
};

struct gone_check {
    std::vector<folder_names> listed;  // the folder of the last path, and those above it
};

void list_folder(folder_names& names) {
    DIR* folder = opendir(names.folder.c_str());
    if (folder == nullptr) {
        names.error = errno;
        return;
    }
    while (const dirent* entry = readdir(folder)) {
        names.entries.emplace_back(entry->d_name, entry->d_type);
    }
    closedir(folder);
    std::sort(names.entries.begin(), names.entries.end());
}

bool is_gone(gone_check& check, const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return path_is_gone(path);
    const std::string_view folder(path.data(), slash);
    const auto holds = [&](const std::string& above) {
        return folder == above ||
               (folder.size() > above.size() && folder.compare(0, above.size(), above) == 0 &&
                folder[above.size()] == '/');
    };
    while (!check.listed.empty() && !holds(check.listed.back().folder)) check.listed.pop_back();
    if (check.listed.empty() || check.listed.back().folder != folder) {
        check.listed.emplace_back().folder = std::string(folder);
        list_folder(check.listed.back());
    }
    const folder_names& names = check.listed.back();
    if (names.error == ENOENT || names.error == ENOTDIR) return true;
    if (names.error != 0) return path_is_gone(path);  // a folder may be searched, not listed
    const std::string name = path.substr(slash + 1);
    const auto found = std::lower_bound(
        names.entries.begin(), names.entries.end(), name,
        [](const std::pair<std::string, unsigned char>& entry, const std::string& wanted) {
            return entry.first < wanted;
        });
    if (found == names.entries.end() || found->first != name) return true;
    if (found->second == DT_REG) return false;
    if (found->second == DT_DIR) return true;
    return path_is_gone(path);  // a symbolic link, or a file system without entry types
}

// Calls `each` with every path the database holds under `folder_prefix` (which ends with
// '/'), a page at a time; `each` may drop the path's rows.
template <typename on_path>
bool for_each_path_under(sqlite3* connection, sqlite3_stmt* statement,
                         const std::string& folder_prefix, on_path each, std::string& reason) {
    // Every path under the folder sorts after "folder/" and before "folder0".
    std::string end = folder_prefix;
    end.back() = static_cast<char>(end.back() + 1);
    std::vector<std::string> page;
    for (const bool as_text : {true, false}) {
        if (as_text && !is_valid_utf8(folder_prefix)) continue;
        std::string after = folder_prefix;
        for (;;) {
            if (!next_paths_page(connection, statement, after, end, as_text, page, reason)) {
                return false;
            }
            if (page.empty()) break;
            for (const std::string& path : page) {
                if (!each(path)) return false;
            }
            after = page.back();
        }
    }
    return true;
}

// `gone(path, excluded)` for each path under the folder that no longer names a file, or that
// `excluded` matches below the folder.
template <typename on_gone>
bool for_each_gone_under(sqlite3* connection, sqlite3_stmt* statement,
                         const std::string& folder_prefix,
                         const std::vector<std::string>& excluded, on_gone gone,
                         std::string& reason) {
    gone_check check;
    return for_each_path_under(
        connection, statement, folder_prefix,
        [&](const std::string& path) {
            const bool passed_over =
                excluded_below(excluded, std::string_view(path).substr(folder_prefix.size()));
            return !(passed_over || is_gone(check, path)) || gone(path, passed_over);
        },
        reason);
}

// Drops every row of `path` as the database spells it.
bool remove_rows_of(index_database& database, const std::string& path, std::int64_t& removed,
                    std::string& reason) {
    removed = 0;
    if (!ensure_transaction(database, reason)) return false;
    std::vector<path_row> rows;
    if (!rows_of(database, path, -1, -1, false, rows)) return fail_write(database, reason);
    if (rows.empty()) return true;
    for (const path_row& row : rows) {
        if (!delete_rows(database, row.id)) return fail_write(database, reason);
    }
    removed = static_cast<std::int64_t>(rows.size());
    return finish_module(database, reason);
}

// Drops the rows of every path under `folder_prefix` as the database spells it.
bool remove_rows_under(index_database& database, const std::string& folder_prefix,
                       std::int64_t& removed, std::string& reason) {
    std::string read_reason;
    const bool read = for_each_path_under(
        database.connection, database.paths_in_range, folder_prefix,
        [&](const std::string& path) {
            std::int64_t dropped = 0;
            if (!remove_rows_of(database, path, dropped, reason)) return false;
            removed += dropped;
            return true;
        },
        read_reason);
    if (!read && reason.empty()) {
        reason = "cannot read the database " + quoted(database.file) + ": " + read_reason;
    }
    return read;
}

// How many rows lie under `folder_prefix`, as the database spells their paths.
bool count_rows_with_prefix(sqlite3* connection, const std::string& folder_prefix,
                            std::int64_t& count, std::string& reason) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection,
                           "SELECT count(*) FROM modules WHERE path > ?1 AND path < ?2", -1,
                           &statement, nullptr) != SQLITE_OK) {
        reason = sqlite_reason(connection);
        return false;
    }
    std::string end = folder_prefix;
    end.back() = static_cast<char>(end.back() + 1);
    bool read = true;
    for (const bool as_text : {true, false}) {
        if (as_text && !is_valid_utf8(folder_prefix)) continue;
        bind_bound(statement, 1, folder_prefix, as_text);
        bind_bound(statement, 2, end, as_text);
        read = read && sqlite3_step(statement) == SQLITE_ROW;
        if (read) count += sqlite3_column_int64(statement, 0);
        sqlite3_reset(statement);
    }
    if (!read) reason = sqlite_reason(connection);
    sqlite3_finalize(statement);
    return read;
}

// How the walk joined a folder as given to its entries, which is how old rows spell them.
std::string given_prefix(const std::string& folder) {
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

bool is_relative(const std::string& path) { return !path.empty() && path.front() != '/'; }

}  // namespace

bool path_is_gone(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
    return errno == ENOENT || errno == ENOTDIR;
}

database_open_status open_index_database(index_database& database, const std::string& file,
                                         std::string& reason) {
    database = index_database{};
    database.file = file;
    database.lock_file = file + "-lock";
    const std::string working_folder = working_folder_now();
    if (working_folder.empty()) {
        reason = "cannot open the database " + quoted(file) +
                 ": the working folder cannot be named: " + std::strerror(errno);
        return database_open_status::failed;
    }
    const database_open_status locked = take_run_lock(database, reason);
    if (locked != database_open_status::opened) return locked;

    auto give_up = [&](database_open_status status) {
        close_connection(database);
        release_run_lock(database);
        return status;
    };
    if (sqlite3_open_v2(file.c_str(), &database.connection,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        reason = "cannot open the database " + quoted(file) + ": " +
                 sqlite_reason(database.connection);
        return give_up(database_open_status::failed);
    }
    sqlite3_extended_result_codes(database.connection, 1);
    sqlite3_busy_timeout(database.connection, 10000);
    // Before anything is read: a read-only database in WAL mode may not even be readable.
    if (sqlite3_db_readonly(database.connection, "main") == 1) {
        reason = "cannot write to the database " + quoted(file) + ": the file is read-only";
        return give_up(database_open_status::read_only);
    }

    schema_facts facts;
    std::string detail;
    if (!read_schema_facts(database.connection, facts, detail)) {
        const int code = sqlite3_errcode(database.connection);
        if (code == SQLITE_NOTADB) {
            reason = quoted(file) + " is not a belvane-index database: it is not an SQLite " +
                     "database; it is left untouched";
            return give_up(database_open_status::not_ours);
        }
        reason = "cannot read the database " + quoted(file) + ": " + detail;
        return give_up(database_open_status::failed);
    }
    const bool empty = facts.objects == 0 && facts.application_id == 0 && facts.user_version == 0;
    if (!empty) {
        const database_open_status identity = check_identity(database, facts, reason);
        if (identity != database_open_status::opened) return give_up(identity);
    }

    // From here on the file is ours (or an empty database that becomes ours). Pages of 8 KiB
    // take a module's rows in fewer pages than the default 4 KiB, a fifth less time to build;
    // the size can only be chosen before the first page is written.
    if ((empty && !run_sql(database.connection, "PRAGMA page_size = 8192", detail)) ||
        !run_sql(database.connection, "PRAGMA journal_mode = WAL", detail) ||
        !run_sql(database.connection, "PRAGMA synchronous = NORMAL", detail) ||
        (empty && !create_schema(database.connection, detail)) ||
        (!empty && facts.user_version < index_schema_version &&
         !migrate_schema(database.connection, facts.user_version,
                         stored_path(working_folder,
                                     file.rfind('/') == std::string::npos
                                         ? std::string()
                                         : file.substr(0, file.rfind('/') + 1)),
                         detail)) ||
        !prepare_writer_statements(database, detail)) {
        reason = "cannot set up the database " + quoted(file) + ": " + detail;
        return give_up(database_open_status::failed);
    }
    if (!journal_is_wal(database.connection)) {
        reason = "cannot set up the database " + quoted(file) + ": it cannot use WAL mode";
        return give_up(database_open_status::failed);
    }
    return database_open_status::opened;
}

bool commit_batch(index_database& database, std::string& reason) {
    if (!database.in_transaction) return true;
    if (!step_done(database.commit)) return fail_write(database, reason);
    database.in_transaction = false;
    database.modules_in_transaction = 0;
    return true;
}

bool drop_empty_identity_indexes(index_database& database, std::string& reason) {
    std::int64_t identified = 0;
    if (!read_integer(database.connection,
                      "SELECT EXISTS (SELECT 1 FROM modules WHERE sha256 IS NOT NULL)", identified,
                      reason) ||
        (identified == 0 &&
         !run_transaction(database.connection, drop_identity_index_statements, reason))) {
        reason = "cannot set up the database " + quoted(database.file) + ": " + reason;
        return false;
    }
    return true;
}

bool close_index_database(index_database& database, std::string& reason) {
    bool committed = database.connection == nullptr || commit_batch(database, reason);
    if (committed && database.connection != nullptr && !database.failed &&
        !make_identity_indexes(database.connection, reason)) {
        reason = "cannot write to the database " + quoted(database.file) + ": " + reason;
        committed = false;
    }
    finalize_statements(database);
    if (database.connection != nullptr && sqlite3_close(database.connection) != SQLITE_OK &&
        committed) {
        reason = "cannot close the database " + quoted(database.file) + ": " +
                 sqlite_reason(database.connection);
        sqlite3_close_v2(database.connection);
        database.connection = nullptr;
        release_run_lock(database);
        return false;
    }
    database.connection = nullptr;
    release_run_lock(database);
    return committed;
}

bool store_module(index_database& database, const module_result& result, store_outcome& outcome,
                  std::int64_t& members_removed, std::string& reason) {
    outcome = store_outcome::added;
    members_removed = 0;
    if (!ensure_transaction(database, reason)) return false;
    const std::string path = database_spelling(database.working_folder, result.path);
    const bool of_open_archive = database.in_archive && path == database.archive_path;
    std::string member_text;
    if (!result.member.empty()) member_json(result.member, member_text);
    known_module known;
    if (!result.member.empty() || of_open_archive) {
        known = find_module(database, path, result, member_text);
        if (known.id < 0) return fail_write(database, reason);
        if (known.id > 0 && of_open_archive && database.archive_rows.count(known.id) > 0) {
            outcome = store_outcome::unchanged;
            return true;
        }
    } else {
        // A plain file: its own row, and the rows it had as an archive, which go.
        std::vector<path_row> rows;
        if (!rows_of(database, path, result.file_size, result.mtime_ns, result.identified, rows)) {
            return fail_write(database, reason);
        }
        for (const path_row& row : rows) {
            if (row.plain) {
                known = {row.id, row.same_file};
            } else if (!delete_rows(database, row.id)) {
                return fail_write(database, reason);
            } else {
                ++members_removed;
            }
        }
    }
    if (known.id > 0 && known.same_file && result.analysed) {
        outcome = store_outcome::unchanged;
        if (of_open_archive) database.archive_rows.insert(known.id);
        return members_removed == 0 || finish_module(database, reason);
    }
    if (known.id > 0) outcome = store_outcome::replaced;
    if (known.id > 0 && !delete_rows(database, known.id)) return fail_write(database, reason);
    if (!insert_module_row(database, known.id, path, result, member_text)) {
        return fail_write(database, reason);
    }
    const sqlite3_int64 id = sqlite3_last_insert_rowid(database.connection);
    if (of_open_archive) database.archive_rows.insert(id);
    if (result.analysed) {
        const counter_table& counts = facts_of(result).counters;
        if (!insert_samples(database, id, result) ||
            !insert_counts(database.connection, database.insert_effects,
                           "INSERT OR ROLLBACK INTO effects (module_id, effect, count) VALUES ",
                           id, counts, effect_keys) ||
            !insert_counts(database.connection, database.insert_notes,
                           "INSERT OR ROLLBACK INTO notes (module_id, note, count) VALUES ", id,
                           counts, note_keys) ||
            !insert_songs(database, id, result.playback)) {
            return fail_write(database, reason);
        }
    }
    return finish_module(database, reason);
}

bool remove_module(index_database& database, const std::string& path, std::int64_t& removed,
                   std::string& reason) {
    return remove_rows_of(database, database_spelling(database.working_folder, path), removed, reason);
}

bool forget_path(index_database& database, const std::string& path, std::int64_t& removed,
                 std::string& reason) {
    const std::string stored = database_spelling(database.working_folder, path);
    std::int64_t dropped = 0;
    if (!remove_rows_of(database, stored, dropped, reason)) return false;
    removed += dropped;
    return remove_rows_under(database, database_prefix(database.working_folder, stored), removed, reason) &&
           commit_batch(database, reason);
}

bool count_rows_under(index_database& database, const std::string& folder, std::int64_t& count,
                      std::string& reason) {
    count = 0;
    const bool counted =
        count_rows_with_prefix(database.connection,
                               database_prefix(database.working_folder, folder), count,
                               reason) &&
        (!is_relative(folder) ||
         count_rows_with_prefix(database.connection, given_prefix(folder), count, reason));
    if (!counted) reason = "cannot read the database " + quoted(database.file) + ": " + reason;
    return counted;
}

bool remove_old_spelling_under(index_database& database, const std::string& folder,
                               std::int64_t& removed, std::string& reason) {
    return !is_relative(folder) || remove_rows_under(database, given_prefix(folder), removed, reason);
}

bool begin_archive_rows(index_database& database, const std::string& path, std::string& reason) {
    database.in_archive = false;
    database.archive_rows.clear();
    if (!ensure_transaction(database, reason)) return false;
    database.in_archive = true;
    database.archive_path = database_spelling(database.working_folder, path);
    return true;
}

bool end_archive_rows(index_database& database, bool complete, std::int64_t& removed,
                      std::string& reason) {
    if (!database.in_archive) return true;
    database.in_archive = false;
    std::unordered_set<std::int64_t> stored;
    stored.swap(database.archive_rows);
    if (complete) {
        if (!ensure_transaction(database, reason)) return false;
        std::vector<path_row> rows;
        if (!rows_of(database, database.archive_path, -1, -1, false, rows)) {
            return fail_write(database, reason);
        }
        for (const path_row& row : rows) {
            if (stored.count(row.id) > 0) continue;
            if (!delete_rows(database, row.id)) return fail_write(database, reason);
            ++removed;
        }
    }
    return commit_when_due(database, reason);
}

bool keep_member(index_database& database, const module_result& result, bool& kept,
                 std::string& reason) {
    kept = false;
    if (!database.in_archive ||
        database_spelling(database.working_folder, result.path) != database.archive_path) {
        return true;
    }
    if (!ensure_transaction(database, reason)) return false;
    std::string member_text;
    if (!result.member.empty()) member_json(result.member, member_text);
    const known_module known = find_module(database, database.archive_path, result, member_text);
    if (known.id < 0) return fail_write(database, reason);
    kept = known.id > 0;
    if (kept) database.archive_rows.insert(known.id);
    return true;
}

bool remove_gone_under(index_database& database, const std::string& folder_prefix,
                       const std::vector<std::string>& excluded, std::int64_t& removed,
                       std::string& reason) {
    if (folder_prefix.empty() || folder_prefix.back() != '/') return true;
    std::string read_reason;
    const bool read = for_each_gone_under(
        database.connection, database.paths_in_range,
        database_prefix(database.working_folder, folder_prefix), excluded,
        [&](const std::string& path, bool) {
            std::int64_t dropped = 0;
            if (!remove_rows_of(database, path, dropped, reason)) return false;
            removed += dropped;
            return true;
        },
        read_reason);
    if (!read && reason.empty()) {
        reason = "cannot read the database " + quoted(database.file) + ": " + read_reason;
    }
    return read;
}

bool remove_if_gone(index_database& database, const std::vector<std::string>& candidates,
                    std::int64_t& removed, std::string& reason) {
    for (const std::string& path : candidates) {
        if (!path_is_gone(path)) continue;
        std::int64_t dropped = 0;
        if (!remove_rows_of(database, path, dropped, reason)) return false;
        removed += dropped;
    }
    return true;
}

bool remove_paths(index_database& database, const std::vector<std::string>& paths,
                  std::int64_t& removed, std::string& reason) {
    for (const std::string& path : paths) {
        std::int64_t dropped = 0;
        if (!remove_rows_of(database, path, dropped, reason)) return false;
        removed += dropped;
    }
    return true;
}

bool find_gone_under(index_lookup& lookup, const std::string& folder_prefix,
                     std::vector<std::string>& gone, std::vector<std::string>& excluded,
                     std::string& reason) {
    if (folder_prefix.empty() || folder_prefix.back() != '/') return true;
    if (lookup.paths_in_range == nullptr &&
        !prepare(lookup.connection, paths_in_range_sql, lookup.paths_in_range, reason)) {
        return false;
    }
    return for_each_gone_under(
        lookup.connection, lookup.paths_in_range,
        database_prefix(lookup.working_folder, folder_prefix), lookup.excluded,
        [&](const std::string& path, bool passed_over) {
            (passed_over ? excluded : gone).push_back(path);
            return true;
        },
        reason);
}

bool open_index_lookup(index_lookup& lookup, const std::string& file, bool hashes,
                       std::string& reason) {
    lookup = index_lookup{};
    lookup.hashes = hashes;

    if (sqlite3_open_v2(file.c_str(), &lookup.connection,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        reason = "cannot open the database " + quoted(file) + ": " +
                 sqlite_reason(lookup.connection);
        close_index_lookup(lookup);
        return false;
    }
    sqlite3_busy_timeout(lookup.connection, 10000);
    // A small cache: each lookup reads a few pages of the path index, and the memory of a
    // worker must not grow with the collection.
    if (!run_sql(lookup.connection, "PRAGMA cache_size = 16", reason) ||
        !prepare(lookup.connection,
                 "SELECT 1 FROM modules WHERE path = ?1 AND ifnull(member, '') = '' AND"
                 " status = 'ok' AND file_size = ?2 AND mtime_ns = ?3 AND"
                 " (?4 = 0 OR sha256 IS NOT NULL) AND NOT EXISTS"
                 " (SELECT 1 FROM modules WHERE path = ?1 AND ifnull(member, '') > '')",
                 lookup.find_file, reason) ||
        !prepare(lookup.connection,
                 "SELECT count(*), count(*) = sum(member IS NOT NULL AND status = 'ok' AND"
                 " archive_size IS ?2 AND mtime_ns IS ?3 AND (?4 = 0 OR sha256 IS NOT NULL))"
                 " FROM modules WHERE path = ?1",
                 lookup.find_archive, reason) ||
        !prepare(lookup.connection, "SELECT member FROM modules WHERE path = ?1",
                 lookup.members_of_path, reason) ||
        !prepare(lookup.connection, "BEGIN", lookup.begin, reason) ||
        !prepare(lookup.connection, "COMMIT", lookup.end, reason)) {
        reason = "cannot read the database " + quoted(file) + ": " + reason;
        close_index_lookup(lookup);
        return false;
    }
    return true;
}

void close_index_lookup(index_lookup& lookup) {
    end_lookups(lookup);
    sqlite3_finalize(lookup.find_file);
    sqlite3_finalize(lookup.find_archive);
    sqlite3_finalize(lookup.paths_in_range);
    sqlite3_finalize(lookup.members_of_path);
    sqlite3_finalize(lookup.begin);
    sqlite3_finalize(lookup.end);
    sqlite3_close(lookup.connection);
    lookup = index_lookup{};
}

namespace {

// Whether a member row of the archive at `stored` has a name that --exclude matches: then the
// archive is read again, so that its rows go. A lookup that fails answers true.
bool has_excluded_member(index_lookup& lookup, const std::string& stored) {
    if (lookup.excluded.empty()) return false;
    sqlite3_stmt* s = lookup.members_of_path;
    bind_path(s, 1, stored);
    bool excluded = false;
    int status = SQLITE_ROW;
    while (!excluded && (status = sqlite3_step(s)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        rapidjson::Document names;
        if (text == nullptr || names.Parse(text).HasParseError() || !names.IsArray()) continue;
        for (const rapidjson::Value& name : names.GetArray()) {
            if (name.IsString() &&
                excluded_below(lookup.excluded,
                               std::string_view(name.GetString(), name.GetStringLength()))) {
                excluded = true;
            }
        }
    }
    sqlite3_reset(s);
    return excluded || (status != SQLITE_ROW && status != SQLITE_DONE);
}

}  // namespace

bool file_unchanged(index_lookup& lookup, const std::string& path, std::int64_t file_size,
                    std::int64_t mtime_ns) {
    if (lookup.find_file == nullptr) return false;
    if (!lookup.reading) lookup.reading = step_done(lookup.begin);
    const std::string stored = database_spelling(lookup.working_folder, path);
    bind_path(lookup.find_file, 1, stored);
    sqlite3_bind_int64(lookup.find_file, 2, file_size);
    sqlite3_bind_int64(lookup.find_file, 3, mtime_ns);
    sqlite3_bind_int(lookup.find_file, 4, lookup.hashes ? 1 : 0);
    const bool found = sqlite3_step(lookup.find_file) == SQLITE_ROW;
    sqlite3_reset(lookup.find_file);
    return found;
}

bool archive_unchanged(index_lookup& lookup, const std::string& path, std::int64_t size,
                       std::int64_t mtime_ns, std::int64_t& members) {
    members = 0;
    if (lookup.find_archive == nullptr) return false;
    if (!lookup.reading) lookup.reading = step_done(lookup.begin);
    sqlite3_stmt* s = lookup.find_archive;
    const std::string stored = database_spelling(lookup.working_folder, path);
    bind_path(s, 1, stored);
    sqlite3_bind_int64(s, 2, size);
    sqlite3_bind_int64(s, 3, mtime_ns);
    sqlite3_bind_int(s, 4, lookup.hashes ? 1 : 0);
    const bool unchanged = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int64(s, 0) > 0 &&
                           sqlite3_column_int(s, 1) != 0;
    if (unchanged) members = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    if (unchanged && has_excluded_member(lookup, stored)) {
        members = 0;
        return false;
    }
    return unchanged;
}

void end_lookups(index_lookup& lookup) {
    if (lookup.reading) step_done(lookup.end);
    lookup.reading = false;
}

std::string describe_counts(const std::string& file, const index_counts& counts) {
    return file + ": " + std::to_string(counts.added) + " added, " +
           std::to_string(counts.updated) + " updated, " + std::to_string(counts.unchanged) +
           " unchanged, " + std::to_string(counts.removed) + " removed, " +
           std::to_string(counts.failed) + " failed";
}

}  // namespace belvane
