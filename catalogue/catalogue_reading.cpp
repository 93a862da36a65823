// The catalogue's reading of the database. Every query is fixed text; values are read, never
// spliced into SQL. The column names of later schemas are literals chosen by the features
// found.
#include "catalogue_reading.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "index_database.hpp"
#include "site_names.hpp"

namespace belvane {

namespace {

// The oldest schema whose rows the pages need: version 2 added the player's reading.
constexpr std::int64_t oldest_readable_version = 2;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string sqlite_reason(sqlite3* connection) {
    return connection == nullptr ? "out of memory" : sqlite3_errmsg(connection);
}

bool prepare(sqlite3* connection, const std::string& sql, sqlite3_stmt*& statement,
             std::string& reason) {
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        return true;
    }
    reason = sqlite_reason(connection);
    return false;
}

bool read_integer(sqlite3* connection, const char* sql, std::int64_t& value,
                  std::string& reason) {
    sqlite3_stmt* statement = nullptr;
    if (!prepare(connection, sql, statement, reason)) return false;
    const int status = sqlite3_step(statement);
    if (status == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    if (status != SQLITE_ROW) reason = sqlite_reason(connection);
    sqlite3_finalize(statement);
    return status == SQLITE_ROW;
}

// A column's bytes, TEXT or BLOB alike.
std::string column_bytes(sqlite3_stmt* statement, int column) {
    const void* data = sqlite3_column_blob(statement, column);
    const int length = sqlite3_column_bytes(statement, column);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data),
                                                         static_cast<std::size_t>(length));
}

void assign_bytes(std::string& out, sqlite3_stmt* statement, int column) {
    const void* data = sqlite3_column_blob(statement, column);
    const int length = sqlite3_column_bytes(statement, column);
    if (data == nullptr) {
        out.clear();
    } else {
        out.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
    }
}

bool is_null(sqlite3_stmt* statement, int column) {
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

std::optional<std::int64_t> optional_integer(sqlite3_stmt* statement, int column) {
    if (is_null(statement, column)) return std::nullopt;
    return sqlite3_column_int64(statement, column);
}

std::int32_t integer32(sqlite3_stmt* statement, int column) {
    return static_cast<std::int32_t>(sqlite3_column_int64(statement, column));
}

// The numbers of a JSON array of integers as the database writes them: "[0,1,-3]".
void read_integer_list(sqlite3_stmt* statement, int column, std::vector<std::int32_t>& out) {
    out.clear();
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (text == nullptr) return;
    for (const char* p = text; *p != 0;) {
        if (*p == '-' || (*p >= '0' && *p <= '9')) {
            const bool negative = *p == '-';
            if (negative) ++p;
            std::int64_t value = 0;
            while (*p >= '0' && *p <= '9' && value < 100000000) value = value * 10 + (*p++ - '0');
            out.push_back(static_cast<std::int32_t>(negative ? -value : value));
        } else {
            ++p;
        }
    }
}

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
           has_column(source.connection, "modules", "module", f.verdict, reason);
}

std::string member_column(const catalogue_source& source) {
    return source.features.member ? "member" : "NULL";
}

std::string verdict_columns(const catalogue_source& source) {
    return source.features.verdict ? "module, not_module, report_layout" : "NULL, NULL, NULL";
}

void append_code_point(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The names of a member as the database writes them, a JSON array of strings
// (["inner.zip","songs/a.mod"]), joined by " › " for reading. False when the text is no
// such array: it is then shown as it is.
bool member_names(const std::string& json, std::string& names) {
    names.clear();
    std::size_t at = 0;
    const auto skip_space = [&] {
        while (at < json.size() && (json[at] == ' ' || json[at] == '\n' || json[at] == '\t' || json[at] == '\r')) ++at;
    };
    const auto hex4 = [&](std::uint32_t& value) {
        if (at + 4 > json.size()) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = json[at++];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    };
    skip_space();
    if (at >= json.size() || json[at++] != '[') return false;
    bool first = true;
    for (;;) {
        skip_space();
        if (at < json.size() && json[at] == ']' && first) {
            ++at;
            return true;
        }
        if (at >= json.size() || json[at++] != '"') return false;
        if (!first) names += " \xE2\x80\xBA ";
        first = false;
        for (;;) {
            if (at >= json.size()) return false;
            const char c = json[at++];
            if (c == '"') break;
            if (c != '\\') {
                names += c;
                continue;
            }
            if (at >= json.size()) return false;
            const char escaped = json[at++];
            std::uint32_t code = 0;
            switch (escaped) {
                case '"': case '\\': case '/': names += escaped; break;
                case 'b': names += '\b'; break;
                case 'f': names += '\f'; break;
                case 'n': names += '\n'; break;
                case 'r': names += '\r'; break;
                case 't': names += '\t'; break;
                case 'u': {
                    if (!hex4(code)) return false;
                    std::uint32_t low = 0;
                    if (code >= 0xD800 && code < 0xDC00 && at + 1 < json.size() && json[at] == '\\' &&
                        json[at + 1] == 'u') {
                        at += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xD800 && code < 0xE000) {
                        code = 0xFFFD;  // a lone surrogate
                    }
                    append_code_point(names, code);
                    break;
                }
                default: return false;
            }
        }
        skip_space();
        if (at >= json.size()) return false;
        if (json[at] == ']') {
            ++at;
            return true;
        }
        if (json[at++] != ',') return false;
    }
}

// A member as the pages show it: its names, or its text when it is not the array of names.
std::string member_shown(const std::string& stored) {
    std::string names;
    return member_names(stored, names) ? names : stored;
}

std::string label_of(const std::string& path, const std::optional<std::string>& member) {
    return member ? path + " \xE2\x80\xBA " + member_shown(*member) : path;  // U+203A between them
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

const module_name* name_of(const catalogue_source& source, std::int64_t module_id) {
    const auto found = std::lower_bound(
        source.names.begin(), source.names.end(), module_id,
        [](const module_name& name, std::int64_t id) { return name.module_id < id; });
    return found != source.names.end() && found->module_id == module_id ? &*found : nullptr;
}

// Groups of modules whose `column` (a hash of the file or of its music) is the same.
bool read_module_groups(catalogue_source& source, const char* column,
                        std::vector<sharing_group>& groups,
                        std::unordered_map<std::int64_t, std::int32_t>& group_of,
                        std::string& reason) {
    const std::string c = column;
    sqlite3_stmt* statement = nullptr;
    if (!prepare(source.connection,
                 "SELECT " + c + ", module_id FROM modules WHERE " + c + " IN (SELECT " + c +
                     " FROM modules WHERE " + c + " IS NOT NULL GROUP BY " + c +
                     " HAVING count(*) > 1) ORDER BY " + c + ", path",
                 statement, reason)) {
        return false;
    }
    std::string previous;
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        std::string key = column_bytes(statement, 0);
        if (groups.empty() || key != previous) groups.emplace_back();
        previous = std::move(key);
        const std::int64_t module_id = sqlite3_column_int64(statement, 1);
        groups.back().modules.push_back(module_id);
        group_of[module_id] = static_cast<std::int32_t>(groups.size() - 1);
    }
    if (status != SQLITE_DONE) reason = sqlite_reason(source.connection);
    sqlite3_finalize(statement);
    return status == SQLITE_DONE;
}

// Groups of samples with the same data in more than one module. Empty samples share nothing.
bool read_sample_groups(catalogue_source& source, std::string& reason) {
    sqlite3_stmt* statement = nullptr;
    if (!prepare(source.connection,
                 "SELECT hash, module_id, number, name FROM samples WHERE size > 0 AND hash IN"
                 " (SELECT hash FROM samples WHERE hash IS NOT NULL AND size > 0 GROUP BY hash"
                 " HAVING count(DISTINCT module_id) > 1) ORDER BY hash, module_id, number",
                 statement, reason)) {
        return false;
    }
    std::string previous;
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        std::string key = column_bytes(statement, 0);
        if (source.sample_groups.empty() || key != previous) source.sample_groups.emplace_back();
        previous = std::move(key);
        sharing_group& group = source.sample_groups.back();
        const std::int64_t module_id = sqlite3_column_int64(statement, 1);
        const std::int32_t number = integer32(statement, 2);
        group.modules.push_back(module_id);
        group.notes.push_back("sample " + std::to_string(number) + ": " +
                              column_bytes(statement, 3));
        source.sample_groups_of[module_id].emplace_back(
            number, static_cast<std::int32_t>(source.sample_groups.size() - 1));
    }
    if (status != SQLITE_DONE) reason = sqlite_reason(source.connection);
    sqlite3_finalize(statement);
    return status == SQLITE_DONE;
}

bool prepare_streams(catalogue_source& source, std::string& reason) {
    sqlite3* c = source.connection;
    return prepare(c,
                   "SELECT module_id, path, " + member_column(source) +
                       ", status, error, mtime_ns, file_size, layout, tag, title,"
                       " sample_bytes, header_size, calculated_size, song_length,"
                       " restart_byte, stored_patterns, pattern_list, beside, unused,"
                       " channels, duration_ms, " + verdict_columns(source) + ", " +
                       (source.features.music_hash ? "music_hash" : "NULL") +
                       " FROM modules ORDER BY module_id",
                   source.modules, reason) &&
           prepare(c,
                   "SELECT module_id, number, name, size, volume, finetune, loop_start,"
                   " loop_size, uses FROM samples ORDER BY module_id, number",
                   source.samples, reason) &&
           prepare(c, "SELECT module_id, effect, count FROM effects ORDER BY module_id, effect",
                   source.effects, reason) &&
           prepare(c, "SELECT module_id, note, count FROM notes ORDER BY module_id, note",
                   source.notes, reason) &&
           prepare(c,
                   "SELECT module_id, number, start, duration_ms FROM songs"
                   " ORDER BY module_id, number",
                   source.songs, reason);
}

// Steps a child statement; false on an error.
bool advance(sqlite3_stmt* statement, bool& has_row) {
    const int status = sqlite3_step(statement);
    has_row = status == SQLITE_ROW;
    return status == SQLITE_ROW || status == SQLITE_DONE;
}

// Takes the rows of `module_id` from a child statement, read one row ahead; rows of modules
// that do not exist are skipped.
template <typename Take>
bool take_rows(sqlite3_stmt* statement, bool& has_row, std::int64_t module_id, Take take) {
    while (has_row && sqlite3_column_int64(statement, 0) <= module_id) {
        if (sqlite3_column_int64(statement, 0) == module_id) take(statement);
        if (!advance(statement, has_row)) return false;
    }
    return true;
}

void fill_links(const catalogue_source& source, std::int64_t module_id,
                const sharing_group& group, std::int64_t exclude_group_of_files,
                link_group& out, const std::vector<std::string>* notes = nullptr) {
    out.links.clear();
    out.more = 0;
    std::unordered_set<std::int64_t> seen{module_id};
    for (std::size_t i = 0; i < group.modules.size(); ++i) {
        const std::int64_t other = group.modules[i];
        if (!seen.insert(other).second) continue;
        if (exclude_group_of_files >= 0) {
            const auto file_group = source.file_group_of.find(other);
            if (file_group != source.file_group_of.end() &&
                file_group->second == exclude_group_of_files) {
                continue;
            }
        }
        if (out.links.size() == shown_links) {
            ++out.more;
            continue;
        }
        const module_name* name = name_of(source, other);
        if (name == nullptr) continue;
        out.links.push_back({name->page, name->label, notes != nullptr ? (*notes)[i] : ""});
    }
}

void find_links(const catalogue_source& source, module_record& record) {
    const auto file_group = source.file_group_of.find(record.module_id);
    const std::int64_t files = file_group == source.file_group_of.end() ? -1 : file_group->second;
    if (files >= 0) {
        fill_links(source, record.module_id, source.file_groups[files], -1, record.same_file);
    } else {
        record.same_file = {};
    }
    const auto music_group = source.music_group_of.find(record.module_id);
    if (music_group != source.music_group_of.end()) {
        fill_links(source, record.module_id, source.music_groups[music_group->second], files,
                   record.same_music);
    } else {
        record.same_music = {};
    }
    record.shared_samples.clear();
    record.shared_sample_numbers.clear();
    const auto samples = source.sample_groups_of.find(record.module_id);
    if (samples == source.sample_groups_of.end()) return;
    for (const auto& [number, group] : samples->second) {
        link_group links;
        const sharing_group& shared = source.sample_groups[group];
        fill_links(source, record.module_id, shared, -1, links, &shared.notes);
        if (links.links.empty() && links.more == 0) continue;
        record.shared_sample_numbers.push_back(number);
        record.shared_samples.push_back(std::move(links));
    }
}

void read_module_row(sqlite3_stmt* s, module_record& r) {
    r.module_id = sqlite3_column_int64(s, 0);
    assign_bytes(r.path, s, 1);
    if (is_null(s, 2)) {
        r.member.reset();
    } else {
        r.member = member_shown(column_bytes(s, 2));
    }
    r.ok = column_bytes(s, 3) == "ok";
    assign_bytes(r.error, s, 4);
    r.mtime_ns = optional_integer(s, 5);
    r.file_size = sqlite3_column_int64(s, 6);
    r.layout = integer32(s, 7);
    if (is_null(s, 8)) {
        r.tag.reset();
    } else {
        r.tag = column_bytes(s, 8);
    }
    assign_bytes(r.title, s, 9);
    r.sample_bytes = sqlite3_column_int64(s, 10);
    r.header_size = sqlite3_column_int64(s, 11);
    r.calculated_size = sqlite3_column_int64(s, 12);
    r.song_length = integer32(s, 13);
    r.restart_byte = integer32(s, 14);
    r.stored_patterns = integer32(s, 15);
    read_integer_list(s, 16, r.pattern_list);
    read_integer_list(s, 17, r.beside);
    read_integer_list(s, 18, r.unused);
    const auto channels = optional_integer(s, 19);
    r.channels = channels ? std::optional<std::int32_t>(static_cast<std::int32_t>(*channels))
                          : std::nullopt;
    r.duration_ms = optional_integer(s, 20);
    r.module = is_null(s, 21) || sqlite3_column_int64(s, 21) != 0;
    assign_bytes(r.not_module, s, 22);
    const auto report_layout = optional_integer(s, 23);
    r.report_layout = report_layout
                          ? std::optional<std::int32_t>(static_cast<std::int32_t>(*report_layout))
                          : std::nullopt;
    r.music_hash = is_null(s, 24) ? std::nullopt : std::optional<std::string>(column_bytes(s, 24));
}

}  // namespace

bool open_catalogue_source(catalogue_source& source, const std::string& file,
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
    if (sqlite3_open_v2(file.c_str(), &source.connection,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        reason = "cannot read the database " + quoted(file) + ": " +
                 sqlite_reason(source.connection);
        close_catalogue_source(source);
        return false;
    }
    std::string why;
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
    const bool read = find_features(source, why) && read_names(source, why) &&
                      (!source.features.file_hash ||
                       read_module_groups(source, "sha256", source.file_groups,
                                          source.file_group_of, why)) &&
                      (!source.features.music_hash ||
                       read_module_groups(source, "music_hash", source.music_groups,
                                          source.music_group_of, why)) &&
                      (!source.features.sample_hash || read_sample_groups(source, why)) &&
                      prepare_streams(source, why) &&
                      advance(source.samples, source.samples_row) &&
                      advance(source.effects, source.effects_row) &&
                      advance(source.notes, source.notes_row) &&
                      advance(source.songs, source.songs_row);
    if (!read) {
        reason = "cannot read the database " + quoted(file) + ": " +
                 (why.empty() ? sqlite_reason(source.connection) : why);
        close_catalogue_source(source);
        return false;
    }
    return true;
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

bool read_module_batch(catalogue_source& source, std::vector<module_record>& batch,
                       std::size_t& filled, std::size_t largest, std::string& reason) {
    if (batch.size() < largest) batch.resize(largest);
    filled = 0;
    while (filled < largest && !source.modules_over) {
        const int status = sqlite3_step(source.modules);
        if (status == SQLITE_DONE) {
            source.modules_over = true;
            break;
        }
        if (status != SQLITE_ROW) {
            reason = "cannot read the database " + quoted(source.file) + ": " +
                     sqlite_reason(source.connection);
            return false;
        }
        module_record& record = batch[filled];
        read_module_row(source.modules, record);
        const std::int64_t id = record.module_id;
        const module_name* name = name_of(source, id);
        record.page = name != nullptr ? name->page : module_page_name(record.path, record.member);
        record.samples.clear();
        record.effects.clear();
        record.notes.clear();
        record.songs.clear();
        const bool rows =
            take_rows(source.samples, source.samples_row, id,
                      [&](sqlite3_stmt* s) {
                          sample_row& row = record.samples.emplace_back();
                          row.number = integer32(s, 1);
                          assign_bytes(row.name, s, 2);
                          row.size = sqlite3_column_int64(s, 3);
                          row.volume = integer32(s, 4);
                          row.finetune = integer32(s, 5);
                          row.loop_start = sqlite3_column_int64(s, 6);
                          row.loop_size = sqlite3_column_int64(s, 7);
                          row.uses = sqlite3_column_int64(s, 8);
                      }) &&
            take_rows(source.effects, source.effects_row, id,
                      [&](sqlite3_stmt* s) {
                          record.effects.push_back({column_bytes(s, 1), sqlite3_column_int64(s, 2)});
                      }) &&
            take_rows(source.notes, source.notes_row, id,
                      [&](sqlite3_stmt* s) {
                          record.notes.push_back({column_bytes(s, 1), sqlite3_column_int64(s, 2)});
                      }) &&
            take_rows(source.songs, source.songs_row, id, [&](sqlite3_stmt* s) {
                record.songs.push_back({integer32(s, 1), integer32(s, 2), optional_integer(s, 3)});
            });
        if (!rows) {
            reason = "cannot read the database " + quoted(source.file) + ": " +
                     sqlite_reason(source.connection);
            return false;
        }
        find_links(source, record);
        ++filled;
    }
    return true;
}

bool read_collection_counts(catalogue_source& source, collection_totals& totals,
                            std::string& reason) {
    std::string why;
    std::int64_t hashed = 0;
    const bool read =
        read_integer(source.connection, "SELECT count(DISTINCT path) FROM modules", totals.files,
                     why) &&
        (!source.features.member ||
         read_integer(source.connection, "SELECT count(member) FROM modules", totals.members,
                      why)) &&
        (!source.features.file_hash ||
         read_integer(source.connection,
                      "SELECT EXISTS (SELECT 1 FROM modules WHERE sha256 IS NOT NULL)", hashed,
                      why));
    if (!read) {
        reason = "cannot read the database " + quoted(source.file) + ": " + why;
        return false;
    }
    totals.copies.reset();
    totals.copied_files = 0;
    if (hashed != 0) {
        // The groups of one sha256 in more than one row, read when the database was opened.
        std::int64_t copies = 0;
        for (const sharing_group& group : source.file_groups) {
            copies += static_cast<std::int64_t>(group.modules.size());
        }
        totals.copies = copies;
        totals.copied_files = static_cast<std::int64_t>(source.file_groups.size());
    }
    return true;
}

void add_to_totals(collection_totals& totals, const module_record& record) {
    if (!record.ok) {
        ++totals.errors;
        return;
    }
    if (!record.module) {
        ++totals.not_modules;
        return;
    }
    ++totals.modules;
    ++totals.by_channels[record.channels ? *record.channels : -1];
    ++totals.by_layout_tag[record.layout == 31 && record.tag ? "31 " + *record.tag
                                                             : std::to_string(record.layout)];
    for (const song_row& song : record.songs) {
        ++totals.songs;
        if (song.duration_ms) {
            totals.music_ms += *song.duration_ms;
        } else {
            ++totals.endless_songs;
        }
    }
    if (record.songs.empty()) {
        ++totals.without_song;
    } else if (!record.songs.front().duration_ms) {
        ++totals.song_1_endless;
    } else {
        const std::int64_t minutes = std::max<std::int64_t>(0, *record.songs.front().duration_ms) / 60000;
        ++totals.by_minutes[static_cast<std::size_t>(
            std::min<std::int64_t>(minutes, static_cast<std::int64_t>(minute_bins) - 1))];
    }
    for (const counter_row& effect : record.effects) {
        auto& sum = totals.effect_sums[effect.key];
        sum.first += effect.count;
        ++sum.second;
    }
}

void finish_totals(collection_totals& totals) {
    totals.effect_totals.clear();
    for (const auto& [key, sum] : totals.effect_sums) {
        totals.effect_totals.push_back({key, sum.first, sum.second});
    }
    std::stable_sort(totals.effect_totals.begin(), totals.effect_totals.end(),
                     [](const effect_total& a, const effect_total& b) { return a.count > b.count; });
}

}  // namespace belvane
