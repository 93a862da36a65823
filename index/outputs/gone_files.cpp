#include "index/outputs/gone_files.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "common/file_handles.hpp"
#include "common/path_rules.hpp"
#include "common/platform.hpp"

namespace belvane {

namespace {

// path_is_gone for paths in sorted order: each folder is listed once, as the walk lists it,
// instead of a stat for every file. The listings of the folders above stay while the paths
// go down into subfolders and back, so memory grows with the depth, never with the collection.
struct folder_names {
    std::string folder;  // with the separator that ends it
    int error = 0;  // why the folder could not be listed, or 0
    std::vector<folder_entry_name> entries;  // sorted by name
};

struct gone_check {
    std::vector<folder_names> listed;  // the folder of the last path, and those above it
};

void list_names(folder_names& names) {
    int error = 0;
    // A listing that fails part way keeps what it read, as the names found before the failure.
    if (!list_folder_at(names.folder, names.entries, error) && names.entries.empty()) {
        names.error = error;
        return;
    }
    std::sort(names.entries.begin(), names.entries.end(),
              [](const folder_entry_name& a, const folder_entry_name& b) { return a.name < b.name; });
}

bool is_gone(gone_check& check, const std::string& path) {
    const std::size_t start = name_start(path);
    if (start <= 1) return path_is_gone(path);
    // The folder with its separator, so that one that holds another is the start of its name.
    const std::string_view folder(path.data(), start);
    const auto holds = [&](const std::string& above) { return folder.starts_with(above); };
    while (!check.listed.empty() && !holds(check.listed.back().folder)) check.listed.pop_back();
    if (check.listed.empty() || check.listed.back().folder != folder) {
        check.listed.emplace_back().folder = std::string(folder);
        list_names(check.listed.back());
    }
    const folder_names& names = check.listed.back();
    if (names.error == ENOENT || names.error == ENOTDIR) return true;
    if (names.error != 0) return path_is_gone(path);  // a folder may be searched, not listed
    const std::string name = path.substr(start);
    const auto found = std::lower_bound(
        names.entries.begin(), names.entries.end(), name,
        [](const folder_entry_name& entry, const std::string& wanted) { return entry.name < wanted; });
    if (found == names.entries.end() || found->name != name) return true;
    if (found->kind == file_kind::regular) return false;
    if (found->kind == file_kind::folder) return true;
    return path_is_gone(path);  // a symbolic link, or a file system without entry types
}

}  // namespace

bool path_is_gone(const std::string& path) {
    file_status status;
    int error = 0;
    if (status_of_path(path, true, status, error)) return status.kind == file_kind::folder;
    return error == ENOENT || error == ENOTDIR;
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
