// What a catalogue that follows the database's changes reads (database/reading/
// change_queries): the modules whose rows changed since a number of a change, each as it is
// and as it was, the groups of one identity, and where a module stands in the table's order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/reading/catalogue_reading_internal.hpp"
#include "database/reading/change_queries.hpp"

namespace belvane {

// A module as the site needs it to follow a change: its rows, and what groups it is in.
struct module_version : module_version_facts {
    module_record record;
};

const char* group_kind_name(group_kind kind);  // "copies", "music", "sample"

// meta's `replaced_from`: the first change whose replaced rows the database holds, all of them.
bool read_replaced_from(catalogue_source& source, std::int64_t& from, std::string& reason);

// The modules whose rows a change after `since` wrote, up to `largest` + 1 of them.
bool read_changed_modules(catalogue_source& source, std::int64_t since, std::size_t largest,
                          std::vector<std::int64_t>& ids, std::string& reason);
// The modules whose rows a change after `since` replaced or removed, and the first such change.
bool read_replaced_modules(catalogue_source& source, std::int64_t since,
                           std::map<std::int64_t, std::int64_t>& first_replaced_in,
                           std::string& reason);

// A module as it is (`replaced_in` 0) or as a change replaced it; false with an empty reason
// when it is not there.
bool read_module_version(catalogue_source& source, std::int64_t module_id,
                         std::int64_t replaced_in, module_version& version, std::string& reason);

// The group of `key`, as its page lists it: the first shown_links of its modules.
bool read_group_listing(catalogue_source& source, group_kind kind, const std::string& key,
                        group_listing& listing, std::string& reason);
// Whether a module other than `module_id` holds `key`.
bool key_held_elsewhere(catalogue_source& source, group_kind kind, const std::string& key,
                        std::int64_t module_id, bool& held, std::string& reason);

// How many rows come before the module of `path` and `member` in the table, which is in order
// of path bytes, then of the member as shown.
bool read_table_position(catalogue_source& source, const std::string& path,
                         const std::optional<std::string>& member, std::int64_t& position,
                         std::string& reason);

// How many rows the database holds; how many distinct paths, and how many members.
bool read_module_counts(catalogue_source& source, std::int64_t& rows, std::int64_t& files,
                        std::int64_t& members, std::string& reason);

// Whether any row has a sha256.
bool any_file_hash(catalogue_source& source, bool& any, std::string& reason);

}  // namespace belvane
