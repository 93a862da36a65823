// The catalogue's readings of what changed, asked of the database's reading.
#include "catalogue/reading/change_reading_internal.hpp"

namespace belvane {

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
    return read_replaced_from(source.database, from, reason);
}

bool read_changed_modules(catalogue_source& source, std::int64_t since, std::size_t largest,
                          std::vector<std::int64_t>& ids, std::string& reason) {
    return read_changed_modules(source.database, since, largest, ids, reason);
}

bool read_replaced_modules(catalogue_source& source, std::int64_t since,
                           std::map<std::int64_t, std::int64_t>& first_replaced_in,
                           std::string& reason) {
    return read_replaced_modules(source.database, since, first_replaced_in, reason);
}

bool read_module_version(catalogue_source& source, std::int64_t module_id,
                         std::int64_t replaced_in, module_version& version, std::string& reason) {
    return read_module_version(source.database, module_id, replaced_in, version.record, version,
                               reason);
}

bool read_group_listing(catalogue_source& source, group_kind kind, const std::string& key,
                        group_listing& listing, std::string& reason) {
    return read_group_listing(source.database, kind, key, shown_links, listing, reason);
}

bool key_held_elsewhere(catalogue_source& source, group_kind kind, const std::string& key,
                        std::int64_t module_id, bool& held, std::string& reason) {
    return key_held_elsewhere(source.database, kind, key, module_id, held, reason);
}

bool read_table_position(catalogue_source& source, const std::string& path,
                         const std::optional<std::string>& member, std::int64_t& position,
                         std::string& reason) {
    return read_table_position(source.database, path, member, position, reason);
}

bool read_module_counts(catalogue_source& source, std::int64_t& rows, std::int64_t& files,
                        std::int64_t& members, std::string& reason) {
    return read_module_counts(source.database, rows, files, members, reason);
}

bool any_file_hash(catalogue_source& source, bool& any, std::string& reason) {
    return any_file_hash(source.database, any, reason);
}

}  // namespace belvane
