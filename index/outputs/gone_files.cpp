#include "index/outputs/gone_files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "common/file_handles.hpp"
#include "common/path_rules.hpp"

namespace belvane {

namespace {

// path_is_gone for paths in sorted order: each folder is listed once, as the walk lists it,
// instead of a stat for every file. The listings of the folders above stay while the paths
// go down into subfolders and back, so memory grows with the depth, never with the collection.
struct folder_names {
    std::string folder;
    int error = 0;  // why the folder could not be listed, or 0
    std::vector<std::pair<std::string, unsigned char>> entries;  // name, d_type; sorted
};

struct gone_check {
    std::vector<folder_names> listed;  // the folder of the last path, and those above it
};

void list_folder(folder_names& names) {
    const folder_stream folder(opendir(names.folder.c_str()));
    if (folder == nullptr) {
        names.error = errno;
        return;
    }
    while (const dirent* entry = readdir(folder.get())) {
        names.entries.emplace_back(entry->d_name, entry->d_type);
    }
    std::sort(names.entries.begin(), names.entries.end());
}

bool is_gone(gone_check& check, const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return path_is_gone(path);
    const std::string_view folder(path.data(), slash);
    const auto holds = [&](const std::string& above) {
        return folder == above ||
               (folder.size() > above.size() && folder.compare(0, above.size(), above) == 0 &&
                folder[above.size()] == '/');
    };
    while (!check.listed.empty() && !holds(check.listed.back().folder)) check.listed.pop_back();
    if (check.listed.empty() || check.listed.back().folder != folder) {
        check.listed.emplace_back().folder = std::string(folder);
        list_folder(check.listed.back());
    }
    const folder_names& names = check.listed.back();
    if (names.error == ENOENT || names.error == ENOTDIR) return true;
    if (names.error != 0) return path_is_gone(path);  // a folder may be searched, not listed
    const std::string name = path.substr(slash + 1);
    const auto found = std::lower_bound(
        names.entries.begin(), names.entries.end(), name,
        [](const std::pair<std::string, unsigned char>& entry, const std::string& wanted) {
            return entry.first < wanted;
        });
    if (found == names.entries.end() || found->first != name) return true;
    if (found->second == DT_REG) return false;
    if (found->second == DT_DIR) return true;
    return path_is_gone(path);  // a symbolic link, or a file system without entry types
}

}  // namespace

bool path_is_gone(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
    return errno == ENOENT || errno == ENOTDIR;
}

bool remove_gone_under(index_database& database, const std::string& folder_prefix,
                       const std::vector<std::string>& excluded, std::int64_t& removed,
                       std::string& reason) {
    gone_check check;
    return remove_rows_under(
        database, folder_prefix,
        [&](const std::string& path, std::string_view below) {
            return excluded_below(excluded, below) || is_gone(check, path);
        },
        removed, reason);
}

bool remove_if_gone(index_database& database, const std::vector<std::string>& candidates,
                    std::int64_t& removed, std::string& reason) {
    std::vector<std::string> gone;
    for (const std::string& path : candidates) {
        if (path_is_gone(path)) gone.push_back(path);
    }
    return remove_paths(database, gone, removed, reason);
}

bool find_gone_under(index_lookup& lookup, const std::string& folder_prefix,
                     std::vector<std::string>& gone, std::vector<std::string>& excluded,
                     std::string& reason) {
    gone_check check;
    return visit_paths_under(
        lookup, folder_prefix,
        [&](const std::string& path, std::string_view below) {
            const bool passed_over = excluded_below(lookup.excluded, below);
            if (passed_over || is_gone(check, path)) (passed_over ? excluded : gone).push_back(path);
            return true;
        },
        reason);
}

}  // namespace belvane
