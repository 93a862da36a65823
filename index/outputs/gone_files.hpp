// Files that the database holds and that are gone: the test of a path against the file
// system, and the sweeps of a folder's rows that use it, beside the walk and at its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/lookups.hpp"
#include "database/writer.hpp"

namespace belvane {

// True when nothing exists at `path` any more, or only a folder: no file the database can hold.
bool path_is_gone(const std::string& path);

// Drops the rows of every file the database holds under `folder_prefix` (a folder's path as
// the walk joins it to its entries, ending with '/') that no longer exists, or whose path
// below it `excluded` matches (excluded_below); adds the count of rows dropped (an archive's
// members each count) to `removed`.
bool remove_gone_under(index_database& database, const std::string& folder_prefix,
                       const std::vector<std::string>& excluded, std::int64_t& removed,
                       std::string& reason);

// Drops the rows of those `candidates` that are still gone (see find_gone_under).
bool remove_if_gone(index_database& database, const std::vector<std::string>& candidates,
                    std::int64_t& removed, std::string& reason);

// Adds to `gone` the paths the database holds under `folder_prefix` that no longer exist, and
// to `excluded` those the lookup's patterns match below it, through a read-only connection, so
// that the search can run beside the walk. Both get stored paths.
bool find_gone_under(index_lookup& lookup, const std::string& folder_prefix,
                     std::vector<std::string>& gone, std::vector<std::string>& excluded,
                     std::string& reason);

}  // namespace belvane
