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

// A module as it is (`replaced_in` 0) or as a change replaced it; false with an empty reason
// when it is not there.
bool read_module_version(catalogue_source& source, std::int64_t module_id,
                         std::int64_t replaced_in, module_version& version, std::string& reason);

// The group of `key`, as its page lists it: the first shown_links of its modules.
bool read_group_listing(catalogue_source& source, group_kind kind, const std::string& key,
                        group_listing& listing, std::string& reason);

}  // namespace belvane
