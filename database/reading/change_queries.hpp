// What a reader that follows the database's changes asks: the modules whose rows changed
// since a number of a change, each as it is and as it was (the database keeps the replaced
// rows), the groups of one identity, and where a module stands in order of path. Every query
// looks up a few rows through an index; none reads the database whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "database/reading/database_reading.hpp"
#include "database/reading/kept_files.hpp"

namespace belvane {

// One of a module's samples that has an identity.
struct sample_identity {
    std::string hash;
    std::int32_t number = 0;
    std::string name;
};

// What a module's rows say beside the rows themselves: what groups it is in, and when.
struct module_version_facts {
    std::optional<std::string> stored_member;  // the member as the database holds it
    std::optional<std::string> sha256;
    std::vector<sample_identity> samples;  // in order of hash, then number
    std::int64_t changed = 0;              // the change that wrote the rows
};

// A group as its page lists it: how many distinct modules, and the first entry of each of the
// first of them, in order of path (samples: of module_id).
struct group_entry {
    std::int64_t module_id = 0;
    std::string path;
    std::optional<std::string> stored_member;
    std::string note;  // samples: "sample N: name"
};
struct group_listing {
    std::int64_t distinct = 0;
    std::vector<group_entry> entries;
    // Copies and music: every module of the group as the rule of the file kept sees it.
    std::vector<std::pair<std::int64_t, keep_candidate>> candidates;
};

// meta's `replaced_from`: the first change whose replaced rows the database holds, all of them.
bool read_replaced_from(database_reading& reading, std::int64_t& from, std::string& reason);

// The modules whose rows a change after `since` wrote, up to `largest` + 1 of them.
bool read_changed_modules(database_reading& reading, std::int64_t since, std::size_t largest,
                          std::vector<std::int64_t>& ids, std::string& reason);
// The modules whose rows a change after `since` replaced or removed, and the first such change.
bool read_replaced_modules(database_reading& reading, std::int64_t since,
                           std::map<std::int64_t, std::int64_t>& first_replaced_in,
                           std::string& reason);

// A module as it is (`replaced_in` 0) or as a change replaced it; false with an empty reason
// when it is not there.
bool read_module_version(database_reading& reading, std::int64_t module_id,
                         std::int64_t replaced_in, stored_module& module,
                         module_version_facts& facts, std::string& reason);

// The group of `key`, with `most_entries` entries at most.
bool read_group_listing(database_reading& reading, group_kind kind, const std::string& key,
                        std::size_t most_entries, group_listing& listing, std::string& reason);
// Whether a module other than `module_id` holds `key`.
bool key_held_elsewhere(database_reading& reading, group_kind kind, const std::string& key,
                        std::int64_t module_id, bool& held, std::string& reason);

// How many rows come before the module of `path` and `member` in order of path bytes, then of
// the member as shown.
bool read_table_position(database_reading& reading, const std::string& path,
                         const std::optional<std::string>& member, std::int64_t& position,
                         std::string& reason);

// How many rows the database holds; how many distinct paths, and how many members.
bool read_module_counts(database_reading& reading, std::int64_t& rows, std::int64_t& files,
                        std::int64_t& members, std::string& reason);

// Whether any row has a sha256.
bool any_file_hash(database_reading& reading, bool& any, std::string& reason);

}  // namespace belvane
