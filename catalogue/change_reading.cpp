// The catalogue's readings of what changed: a few rows each, looked up by module, identity
// or path. Values are bound, never spliced into SQL.
#include "catalogue/change_reading.hpp"

#include <algorithm>

#include "catalogue/reading_parts.hpp"

namespace belvane {

namespace {

// A statement prepared for one reading and finalized at the end of it, whatever the way out.
struct statement_once {
    sqlite3_stmt* statement = nullptr;
    ~statement_once() { sqlite3_finalize(statement); }
};

bool failed(catalogue_source& source, std::string& reason) {
    reason = "cannot read the database " + quoted(source.file) + ": " + sqlite_reason(source.connection);
    return false;
}

// Steps through every row, handing each to `take`; false on an error.
template <typename Take>
bool each_row(catalogue_source& source, sqlite3_stmt* statement, std::string& reason, Take take) {
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) take(statement);
    return status == SQLITE_DONE || failed(source, reason);
}

bool read_one_integer(catalogue_source& source, sqlite3_stmt* statement, std::int64_t& value,
                      std::string& reason) {
    value = 0;
    return each_row(source, statement, reason,
                    [&](sqlite3_stmt* s) { value = sqlite3_column_int64(s, 0); });
}

std::optional<std::string> optional_bytes(sqlite3_stmt* statement, int column) {
    if (is_null(statement, column)) return std::nullopt;
    return column_bytes(statement, column);
}

const char* key_column(group_kind kind) {
    switch (kind) {
        case group_kind::copies:
            return "sha256";
        case group_kind::music:
            return "music_hash";
        case group_kind::sample:
            return "hash";
    }
    return "sha256";
}

}  // namespace

const char* group_kind_name(group_kind kind) {
    switch (kind) {
        case group_kind::copies:
            return "copies";
        case group_kind::music:
            return "music";
        case group_kind::sample:
            return "sample";
    }
    return "copies";
}

bool read_replaced_from(catalogue_source& source, std::int64_t& from, std::string& reason) {
    statement_once once;
    from = -1;
    return (prepare(source.connection, "SELECT value FROM meta WHERE key = 'replaced_from'",
                    once.statement, reason) ||
            failed(source, reason)) &&
           each_row(source, once.statement, reason,
                    [&](sqlite3_stmt* s) { from = sqlite3_column_int64(s, 0); });
}

bool read_changed_modules(catalogue_source& source, std::int64_t since, std::size_t largest,
                          std::vector<std::int64_t>& ids, std::string& reason) {
    statement_once once;
    ids.clear();
    if (!prepare(source.connection,
                 "SELECT module_id FROM modules WHERE changed > ?1 ORDER BY module_id LIMIT ?2",
                 once.statement, reason)) {
        return failed(source, reason);
    }
    sqlite3_bind_int64(once.statement, 1, since);
    sqlite3_bind_int64(once.statement, 2, static_cast<sqlite3_int64>(largest) + 1);
    return each_row(source, once.statement, reason,
                    [&](sqlite3_stmt* s) { ids.push_back(sqlite3_column_int64(s, 0)); });
}

bool read_replaced_modules(catalogue_source& source, std::int64_t since,
                           std::map<std::int64_t, std::int64_t>& first_replaced_in,
                           std::string& reason) {
    statement_once once;
    first_replaced_in.clear();
    if (!prepare(source.connection,
                 "SELECT module_id, min(replaced_in) FROM replaced_modules WHERE replaced_in > ?1"
                 " GROUP BY module_id",
                 once.statement, reason)) {
        return failed(source, reason);
    }
    sqlite3_bind_int64(once.statement, 1, since);
    return each_row(source, once.statement, reason, [&](sqlite3_stmt* s) {
        first_replaced_in[sqlite3_column_int64(s, 0)] = sqlite3_column_int64(s, 1);
    });
}

bool read_module_version(catalogue_source& source, std::int64_t module_id,
                         std::int64_t replaced_in, module_version& version, std::string& reason) {
    reason.clear();
    const bool now = replaced_in == 0;
    // The same columns from the tables as they are, or from those of the replaced rows.
    const std::string prefix = now ? "" : "replaced_";
    const std::string which = now ? " WHERE module_id = ?1" : " WHERE module_id = ?1 AND replaced_in = ?2";
    const auto prepared = [&](const std::string& sql, statement_once& once) {
        if (!prepare(source.connection, sql, once.statement, reason)) return failed(source, reason);
        sqlite3_bind_int64(once.statement, 1, module_id);
        if (!now) sqlite3_bind_int64(once.statement, 2, replaced_in);
        return true;
    };
    module_record& r = version.record;
    statement_once row;
    if (!prepared("SELECT " + module_row_columns(source) + ", changed FROM " + prefix +
                      "modules" + which,
                  row)) {
        return false;
    }
    bool found = false;
    if (!each_row(source, row.statement, reason, [&](sqlite3_stmt* s) {
            found = true;
            read_module_row(s, r);
            version.stored_member = optional_bytes(s, 2);
            version.sha256 = r.sha256;
            version.changed = sqlite3_column_int64(s, 26);
        })) {
        return false;
    }
    if (!found) return false;
    r.samples.clear();
    r.effects.clear();
    r.notes.clear();
    r.songs.clear();
    version.samples.clear();
    statement_once samples;
    statement_once effects;
    statement_once songs;
    // The songs' damage goes after the notes', in the order the whole site's reading meets them.
    std::string song_damage;
    const auto with_songs = [&] {
        if (!song_damage.empty()) note_damage(r.damage, song_damage);
        return true;
    };
    const bool read =
        prepared("SELECT number, name, size, volume, finetune, loop_start, loop_size, uses, hash FROM " +
                     prefix + "samples" + which + " ORDER BY number",
                 samples) &&
        each_row(source, samples.statement, reason,
                 [&](sqlite3_stmt* s) {
                     sample_row& sample = r.samples.emplace_back();
                     read_sample_row(s, 0, sample, r.damage);
                     if (!is_null(s, 8)) version.samples.push_back({column_bytes(s, 8), sample.number, sample.name});
                 }) &&
        prepared("SELECT effect, count FROM " + prefix + "effects" + which + " ORDER BY effect", effects) &&
        each_row(source, effects.statement, reason,
                 [&](sqlite3_stmt* s) { r.effects.push_back({column_bytes(s, 0), read_cell_count(s, 1, "effect", r.damage)}); }) &&
        prepared("SELECT number, start, duration_ms FROM " + prefix + "songs" + which + " ORDER BY number",
                 songs) &&
        each_row(source, songs.statement, reason, [&](sqlite3_stmt* s) {
            r.songs.push_back(read_song_row(s, 0, song_damage));
        });
    if (!read) return false;
    std::sort(version.samples.begin(), version.samples.end(),
              [](const sample_identity& a, const sample_identity& b) {
                  return a.hash != b.hash ? a.hash < b.hash : a.number < b.number;
              });
    if (!now) return with_songs();  // the notes of a replaced module are not kept, nor needed
    statement_once notes;
    return prepared("SELECT note, count FROM notes WHERE module_id = ?1 ORDER BY note", notes) &&
           each_row(source, notes.statement, reason, [&](sqlite3_stmt* s) {
               r.notes.push_back({column_bytes(s, 0), read_cell_count(s, 1, "note", r.damage)});
           }) &&
           with_songs();
}

bool read_group_listing(catalogue_source& source, group_kind kind, const std::string& key,
                        group_listing& listing, std::string& reason) {
    listing = group_listing{};
    statement_once once;
    const std::string sql =
        kind == group_kind::sample
            ? "SELECT s.module_id, m.path, m.member, s.number, s.name FROM samples AS s"
              " CROSS JOIN modules AS m USING (module_id) WHERE s.hash = ?1"
              " ORDER BY s.module_id, s.number"
            : std::string("SELECT module_id, path, member FROM modules WHERE ") + key_column(kind) +
                  " = ?1 ORDER BY path, module_id";
    if (!prepare(source.connection, sql, once.statement, reason)) return failed(source, reason);
    bind_text(once.statement, 1, key);
    std::int64_t previous = 0;
    return each_row(source, once.statement, reason, [&](sqlite3_stmt* s) {
        const std::int64_t module_id = sqlite3_column_int64(s, 0);
        if (listing.distinct > 0 && module_id == previous) return;  // a module's further samples
        previous = module_id;
        ++listing.distinct;
        if (listing.entries.size() == shown_links) return;
        group_entry& entry = listing.entries.emplace_back();
        entry.module_id = module_id;
        entry.path = column_bytes(s, 1);
        entry.stored_member = optional_bytes(s, 2);
        if (kind == group_kind::sample) entry.note = "sample " + std::to_string(integer32(s, 3)) + ": " + column_bytes(s, 4);
    });
}

bool key_held_elsewhere(catalogue_source& source, group_kind kind, const std::string& key,
                        std::int64_t module_id, bool& held, std::string& reason) {
    statement_once once;
    const std::string sql = std::string("SELECT EXISTS (SELECT 1 FROM ") +
                            (kind == group_kind::sample ? "samples" : "modules") + " WHERE " +
                            key_column(kind) + " = ?1 AND module_id <> ?2)";
    if (!prepare(source.connection, sql, once.statement, reason)) return failed(source, reason);
    bind_text(once.statement, 1, key);
    sqlite3_bind_int64(once.statement, 2, module_id);
    std::int64_t value = 0;
    if (!read_one_integer(source, once.statement, value, reason)) return false;
    held = value != 0;
    return true;
}

bool read_table_position(catalogue_source& source, const std::string& path,
                         const std::optional<std::string>& member, std::int64_t& position,
                         std::string& reason) {
    // Paths are TEXT or BLOB, and SQLite orders every TEXT before every BLOB: the paths before
    // this one in byte order are the TEXT ones before it and the BLOB ones before it.
    statement_once before;
    if (!prepare(source.connection,
                 "SELECT (SELECT count(*) FROM modules WHERE path < ?1) +"
                 " (SELECT count(*) FROM modules WHERE path >= x'' AND path < ?2)",
                 before.statement, reason)) {
        return failed(source, reason);
    }
    bind_bound(before.statement, 1, path, true);
    bind_bound(before.statement, 2, path, false);
    if (!read_one_integer(source, before.statement, position, reason)) return false;
    // Then the members of the same path, in order of their names as shown.
    statement_once same;
    if (!prepare(source.connection, "SELECT member FROM modules WHERE path = ?1", same.statement, reason)) {
        return failed(source, reason);
    }
    bind_path(same.statement, 1, path);
    const std::string shown = member ? member_shown(*member) : std::string();
    return each_row(source, same.statement, reason, [&](sqlite3_stmt* s) {
        const std::string other = is_null(s, 0) ? std::string() : member_shown(column_bytes(s, 0));
        if (other < shown) ++position;
    });
}

bool read_module_counts(catalogue_source& source, std::int64_t& rows, std::int64_t& files,
                        std::int64_t& members, std::string& reason) {
    statement_once once;
    if (!prepare(source.connection,
                 "SELECT count(*), count(DISTINCT path), count(member) FROM modules", once.statement,
                 reason)) {
        return failed(source, reason);
    }
    return each_row(source, once.statement, reason, [&](sqlite3_stmt* s) {
        rows = sqlite3_column_int64(s, 0);
        files = sqlite3_column_int64(s, 1);
        members = sqlite3_column_int64(s, 2);
    });
}

bool any_file_hash(catalogue_source& source, bool& any, std::string& reason) {
    statement_once once;
    if (!prepare(source.connection, "SELECT EXISTS (SELECT 1 FROM modules WHERE sha256 IS NOT NULL)",
                 once.statement, reason)) {
        return failed(source, reason);
    }
    std::int64_t value = 0;
    if (!read_one_integer(source, once.statement, value, reason)) return false;
    any = value != 0;
    return true;
}

}  // namespace belvane
