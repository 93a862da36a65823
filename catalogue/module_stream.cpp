// The modules in module_id order with all their rows, in batches, and the overview's totals.
#include <algorithm>
#include <limits>

#include "catalogue/reading_parts.hpp"
#include "catalogue/pages/site_names_internal.hpp"

namespace belvane {

namespace {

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

// A list's entries outside [low, high]: damage, each clamped; the first one is noted.
void check_list(std::vector<std::int32_t>& list, const char* name, std::int32_t low,
                std::int32_t high, std::string& damage) {
    bool noted = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] >= low && list[i] <= high) continue;
        if (!noted) {
            note_damage(damage, std::string(name) + " entry " + std::to_string(i + 1) + " " +
                                    std::to_string(list[i]) + " (" + std::to_string(low) + " to " +
                                    std::to_string(high) + ")");
        }
        noted = true;
        list[i] = std::clamp(list[i], low, high);
    }
}

std::optional<std::int32_t> optional_int32(const std::optional<std::int64_t>& value) {
    return value ? std::optional<std::int32_t>(static_cast<std::int32_t>(*value)) : std::nullopt;
}

}  // namespace

void read_module_row(sqlite3_stmt* s, module_record& r) {
    std::string& damage = r.damage;
    damage.clear();
    r.module_id = sqlite3_column_int64(s, 0);
    assign_bytes(r.path, s, 1);
    if (is_null(s, 2)) {
        r.member.reset();
        r.file_name = file_name_of(r.path, nullptr);
    } else {
        const std::string stored = column_bytes(s, 2);
        r.member = member_shown(stored);
        r.file_name = file_name_of(r.path, &stored);
    }
    r.ok = column_bytes(s, 3) == "ok";
    assign_bytes(r.error, s, 4);
    r.mtime_ns = optional_ranged(s, 5, "mtime_ns", std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max(), damage);
    // An error row holds no figures (NULL in their columns), and its page shows none.
    r.file_size = r.ok ? ranged(s, 6, "file_size", 0, largest_file_size, damage) : 0;
    r.layout = r.ok ? either_of(s, 7, "layout", 15, 31, damage) : 0;
    if (is_null(s, 8)) {
        r.tag.reset();
    } else {
        r.tag = column_bytes(s, 8);
    }
    assign_bytes(r.title, s, 9);
    r.sample_bytes = 0;
    r.header_size = 0;
    r.calculated_size = 0;
    r.song_length = 0;
    r.restart_byte = 0;
    r.stored_patterns = 0;
    if (r.ok) {
        r.sample_bytes = ranged(s, 10, "sample_bytes", 0, largest_sample_bytes, damage);
        r.header_size = ranged(s, 11, "header_size", 0, largest_header_size, damage);
        r.calculated_size = ranged(s, 12, "calculated_size", 0, largest_calculated_size, damage);
        r.song_length = static_cast<std::int32_t>(ranged(s, 13, "song_length", -128, 127, damage));
        r.restart_byte = static_cast<std::int32_t>(ranged(s, 14, "restart_byte", -128, 127, damage));
        r.stored_patterns =
            static_cast<std::int32_t>(ranged(s, 15, "stored_patterns", 0, largest_stored_patterns, damage));
    }
    read_integer_list(s, 16, r.pattern_list);
    read_integer_list(s, 17, r.beside);
    read_integer_list(s, 18, r.unused);
    check_list(r.pattern_list, "pattern_list", -128, 127, damage);
    check_list(r.beside, "beside", -128, 127, damage);
    check_list(r.unused, "unused", 0, static_cast<std::int32_t>(largest_stored_patterns) - 1, damage);
    r.channels = optional_int32(optional_ranged(s, 19, "channels", 1, largest_channels, damage));
    r.duration_ms = optional_ranged(s, 20, "duration_ms", 0, largest_duration_ms, damage);
    r.module = is_null(s, 21) || sqlite3_column_int64(s, 21) != 0;
    if (!is_null(s, 21)) ranged(s, 21, "module", 0, 1, damage);
    assign_bytes(r.not_module, s, 22);
    r.report_layout = is_null(s, 23) ? std::nullopt
                                     : std::optional<std::int32_t>(either_of(s, 23, "report_layout", 15, 31, damage));
    r.music_hash = is_null(s, 24) ? std::nullopt : std::optional<std::string>(column_bytes(s, 24));
    r.sha256 = is_null(s, 25) ? std::nullopt : std::optional<std::string>(column_bytes(s, 25));
}

void read_sample_row(sqlite3_stmt* s, int first, sample_row& row, std::string& damage) {
    std::string noted;
    row.number = static_cast<std::int32_t>(ranged(s, first, "number", 1, 31, noted));
    assign_bytes(row.name, s, first + 1);
    row.size = ranged(s, first + 2, "size", 0, largest_sample_size, noted);
    row.volume = static_cast<std::int32_t>(ranged(s, first + 3, "volume", 0, 255, noted));
    row.finetune = static_cast<std::int32_t>(ranged(s, first + 4, "finetune", -7, 239, noted));
    row.loop_start = ranged(s, first + 5, "loop_start", 0, largest_sample_size, noted);
    row.loop_size = ranged(s, first + 6, "loop_size", 0, largest_sample_size, noted);
    row.uses = ranged(s, first + 7, "uses", 0, largest_cell_count, noted);
    if (!noted.empty()) note_damage(damage, "sample " + std::to_string(row.number) + " " + noted);
}

song_row read_song_row(sqlite3_stmt* s, int first, std::string& damage) {
    std::string noted;
    song_row song;
    song.number = static_cast<std::int32_t>(ranged(s, first, "number", 1, largest_song_count, noted));
    song.start = static_cast<std::int32_t>(ranged(s, first + 1, "start", 0, 127, noted));
    song.duration_ms = optional_ranged(s, first + 2, "duration_ms", 0, largest_duration_ms, noted);
    if (!noted.empty()) note_damage(damage, "song " + std::to_string(song.number) + " " + noted);
    return song;
}

std::int64_t read_cell_count(sqlite3_stmt* s, int column, const char* kind, std::string& damage) {
    std::string noted;
    const std::int64_t value = ranged(s, column, "count", 0, largest_cell_count, noted);
    if (!noted.empty()) note_damage(damage, std::string(kind) + " " + column_bytes(s, column - 1) + " " + noted);
    return value;
}

std::string module_row_columns(const catalogue_source& source) {
    return "module_id, path, " + member_column(source) +
           ", status, error, mtime_ns, file_size, layout, tag, title,"
           " sample_bytes, header_size, calculated_size, song_length,"
           " restart_byte, stored_patterns, pattern_list, beside, unused,"
           " channels, duration_ms, " + verdict_columns(source) + ", " +
           (source.features.music_hash ? "music_hash" : "NULL") + ", " +
           (source.features.file_hash ? "sha256" : "NULL");
}

bool prepare_streams(catalogue_source& source, std::string& reason) {
    sqlite3* c = source.connection;
    return prepare(c, "SELECT " + module_row_columns(source) + " FROM modules ORDER BY module_id",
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
                          read_sample_row(s, 1, record.samples.emplace_back(), record.damage);
                      }) &&
            take_rows(source.effects, source.effects_row, id,
                      [&](sqlite3_stmt* s) {
                          record.effects.push_back({column_bytes(s, 1), read_cell_count(s, 2, "effect", record.damage)});
                      }) &&
            take_rows(source.notes, source.notes_row, id,
                      [&](sqlite3_stmt* s) {
                          record.notes.push_back({column_bytes(s, 1), read_cell_count(s, 2, "note", record.damage)});
                      }) &&
            take_rows(source.songs, source.songs_row, id, [&](sqlite3_stmt* s) {
                record.songs.push_back(read_song_row(s, 1, record.damage));
            });
        if (!rows) {
            reason = "cannot read the database " + quoted(source.file) + ": " +
                     sqlite_reason(source.connection);
            return false;
        }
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

void add_to_totals(collection_totals& totals, const module_record& record, std::int64_t sign) {
    if (!record.ok) {
        totals.errors += sign;
        return;
    }
    if (!record.module) {
        totals.not_modules += sign;
        return;
    }
    totals.modules += sign;
    totals.by_channels[record.channels ? *record.channels : -1] += sign;
    totals.by_layout_tag[record.layout == 31 && record.tag ? "31 " + *record.tag
                                                           : std::to_string(record.layout)] += sign;
    for (const song_row& song : record.songs) {
        totals.songs += sign;
        if (song.duration_ms) {
            // Saturating, so that no number of songs, each in its range, can overflow it.
            const std::int64_t ms = sign * *song.duration_ms;
            const std::int64_t most = std::numeric_limits<std::int64_t>::max();
            totals.music_ms = ms > 0 && totals.music_ms > most - ms ? most
                              : ms < 0 && totals.music_ms < -most - ms ? -most
                                                                      : totals.music_ms + ms;
        } else {
            totals.endless_songs += sign;
        }
    }
    if (record.songs.empty()) {
        totals.without_song += sign;
    } else if (!record.songs.front().duration_ms) {
        totals.song_1_endless += sign;
    } else {
        const std::int64_t minutes = std::max<std::int64_t>(0, *record.songs.front().duration_ms) / 60000;
        totals.by_minutes[static_cast<std::size_t>(
            std::min<std::int64_t>(minutes, static_cast<std::int64_t>(minute_bins) - 1))] += sign;
    }
    for (const counter_row& effect : record.effects) {
        auto& sum = totals.effect_sums[effect.key];
        sum.first += sign * effect.count;
        sum.second += sign;
    }
    // What a module taken away leaves at nothing is no entry at all, as if it was never added.
    if (sign < 0) {
        std::erase_if(totals.by_channels, [](const auto& entry) { return entry.second == 0; });
        std::erase_if(totals.by_layout_tag, [](const auto& entry) { return entry.second == 0; });
        std::erase_if(totals.effect_sums, [](const auto& entry) { return entry.second.second == 0; });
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
