// The catalogue's readings of what changed, asked of the database's reading.
#include "catalogue/reading/change_reading_internal.hpp"

namespace belvane {

// The switch has no default; a value outside its three cases reaches the last return and is named
// "copies", so callers always get a string.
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

// `version` goes in twice: its record takes the module's rows, and the object itself is passed for
// the facts it inherits from module_version_facts.
bool read_module_version(catalogue_source& source, std::int64_t module_id,
                         std::int64_t replaced_in, module_version& version, std::string& reason) {
    return read_module_version(source.database, module_id, replaced_in, version.record, version,
                               reason);
}

// Adds the catalogue's own limit, shown_links, to the database's reading.
bool read_group_listing(catalogue_source& source, group_kind kind, const std::string& key,
                        group_listing& listing, std::string& reason) {
    return read_group_listing(source.database, kind, key, shown_links, listing, reason);
}

}  // namespace belvane
