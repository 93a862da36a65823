// The groups of modules that share a file, its music or a sample, and the pages of groups
// that each module's page links to.
#include <algorithm>

#include "catalogue/reading_parts.hpp"
#include "catalogue/pages/site_names_internal.hpp"

namespace belvane {

namespace {

// How many distinct modules each group holds, which its page counts.
void count_distinct(sharing_group& group) {
    group.distinct = 0;
    for (std::size_t i = 0; i < group.modules.size(); ++i) {
        if (i == 0 || group.modules[i - 1] != group.modules[i]) ++group.distinct;  // a module's further samples
    }
}

}  // namespace

void prepare_all_links(catalogue_source& source) {
    for (auto* groups : {&source.file_groups, &source.music_groups, &source.sample_groups}) {
        for (sharing_group& group : *groups) count_distinct(group);
    }
}

const module_name* name_of(const catalogue_source& source, std::int64_t module_id) {
    const auto found = std::lower_bound(
        source.names.begin(), source.names.end(), module_id,
        [](const module_name& name, std::int64_t id) { return name.module_id < id; });
    return found != source.names.end() && found->module_id == module_id ? &*found : nullptr;
}

// Groups of modules whose `column` (a hash of the file or of its music) is the same.
bool read_module_groups(catalogue_source& source, const char* column, const char* group_kind,
                        std::vector<sharing_group>& groups,
                        std::unordered_map<std::int64_t, std::int32_t>& group_of,
                        std::string& reason) {
    const std::string c = column;
    sqlite3_stmt* statement = nullptr;
    if (!prepare(source.connection,
                 "SELECT " + c + ", module_id FROM modules WHERE " + c + " IN (SELECT " + c +
                     " FROM modules WHERE " + c + " IS NOT NULL GROUP BY " + c +
                     " HAVING count(*) > 1) ORDER BY " + c + ", path, module_id",
                 statement, reason)) {
        return false;
    }
    std::string previous;
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        std::string key = column_bytes(statement, 0);
        if (groups.empty() || key != previous) {
            groups.emplace_back().page = group_page_name(group_kind, key);
        }
        previous = std::move(key);
        const std::int64_t module_id = sqlite3_column_int64(statement, 1);
        groups.back().modules.push_back(module_id);
        group_of[module_id] = static_cast<std::int32_t>(groups.size() - 1);
    }
    if (status != SQLITE_DONE) reason = sqlite_reason(source.connection);
    sqlite3_finalize(statement);
    return status == SQLITE_DONE;
}

// Groups of samples with the same data in more than one module. Empty samples have no hash
// and share nothing. The rows come from the index of hashes alone, which holds each sample's
// module and number too, in the order of the group: one pass, with no lookup in the table
// (a lookup for each row of millions was most of a catalogue's time). The notes of the
// members, which need the samples' names, are filled as the modules go by (note_shared_samples).
bool read_sample_groups(catalogue_source& source, std::string& reason) {
    sqlite3_stmt* statement = nullptr;
    if (!prepare(source.connection,
                 "SELECT hash, module_id, number FROM samples WHERE hash IS NOT NULL"
                 " ORDER BY hash, module_id, number",
                 statement, reason)) {
        return false;
    }
    std::string key;
    std::vector<std::pair<std::int64_t, std::int32_t>> rows;  // of one hash
    const auto close_group = [&] {
        bool shared = false;
        for (const auto& row : rows) shared = shared || row.first != rows.front().first;
        if (shared) {
            const auto group = static_cast<std::int32_t>(source.sample_groups.size());
            sharing_group& kept = source.sample_groups.emplace_back();
            kept.page = group_page_name("sample", key);
            kept.notes.resize(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                kept.modules.push_back(rows[i].first);
                source.sample_groups_of[rows[i].first].push_back(
                    {rows[i].second, group, static_cast<std::int32_t>(i)});
            }
        }
        rows.clear();
    };
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        const void* data = sqlite3_column_blob(statement, 0);
        const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, 0));
        const std::string_view hash(static_cast<const char*>(data), data == nullptr ? 0 : length);
        if (rows.empty() || hash != key) {
            if (!rows.empty()) close_group();
            key.assign(hash);
        }
        rows.emplace_back(sqlite3_column_int64(statement, 1), integer32(statement, 2));
    }
    if (!rows.empty()) close_group();
    if (status != SQLITE_DONE) reason = sqlite_reason(source.connection);
    sqlite3_finalize(statement);
    return status == SQLITE_DONE;
}

void note_shared_samples(catalogue_source& source, const module_record& record) {
    const auto samples = source.sample_groups_of.find(record.module_id);
    if (samples == source.sample_groups_of.end()) return;
    for (const shared_sample& shared : samples->second) {
        std::string& note = source.sample_groups[static_cast<std::size_t>(shared.group)]
                                .notes[static_cast<std::size_t>(shared.position)];
        note = "sample " + std::to_string(shared.number) + ": ";
        for (const sample_row& sample : record.samples) {
            if (sample.number == shared.number) note += sample.name;
        }
    }
}

void find_links(const catalogue_source& source, module_record& record) {
    record.same_file.clear();
    record.same_music.clear();
    record.shared_samples.clear();
    record.shared_sample_numbers.clear();
    const auto file_group = source.file_group_of.find(record.module_id);
    if (file_group != source.file_group_of.end()) {
        record.same_file = source.file_groups[static_cast<std::size_t>(file_group->second)].page;
    }
    // Linked whenever other files hold the music, copies or not: a page then changes only
    // when a group it is in comes or goes, not with how the others of the group are copied.
    const auto music_group = source.music_group_of.find(record.module_id);
    if (music_group != source.music_group_of.end()) {
        record.same_music = source.music_groups[static_cast<std::size_t>(music_group->second)].page;
    }
    const auto samples = source.sample_groups_of.find(record.module_id);
    if (samples == source.sample_groups_of.end()) return;
    for (const shared_sample& sample : samples->second) {
        const sharing_group& shared = source.sample_groups[static_cast<std::size_t>(sample.group)];
        // One link to a page, for a module with the same data in two of its samples.
        if (std::find(record.shared_samples.begin(), record.shared_samples.end(), shared.page) !=
            record.shared_samples.end()) {
            continue;
        }
        record.shared_sample_numbers.push_back(sample.number);
        record.shared_samples.push_back(shared.page);
    }
}

}  // namespace belvane
