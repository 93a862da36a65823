// The catalogue's files on the disk: a page is replaced through a temporary file and a rename,
// and only when its bytes change; files of the catalogue's own names that no page needs any
// more are removed, and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace belvane {

enum class file_outcome { unchanged, written, failed };

// Leaves `path` alone when it is a regular file that holds exactly `bytes` (no temporary file
// is made then); otherwise writes `bytes` beside it and renames them over it. On failure
// `reason` says why, and whatever was at `path` stays.
file_outcome write_if_changed(const std::string& path, std::string_view bytes,
                              std::string& reason);

// A file of the site, whole, for a run that changes some of its lines; false when it cannot be read.
bool read_site_file(const std::string& path, std::string& bytes);

// Makes `path` a folder when nothing is there. False when it cannot, or when something that
// is not a folder (a file, a symbolic link) has the name; `reason` then says why.
bool ensure_own_folder(const std::string& path, std::string& reason);

// Removes from `folder` the entries that `is_ours` accepts and `keep` does not hold, and the
// temporary files a killed run left for such names; adds how many to `removed`.
bool remove_stale(const std::string& folder, bool (*is_ours)(std::string_view),
                  const std::unordered_set<std::string>& keep, std::int64_t& removed,
                  std::string& reason);

}  // namespace belvane
