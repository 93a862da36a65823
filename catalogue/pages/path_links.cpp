// Paths shown relative to the collection's folders, and the site's links to the files.
#include "catalogue/pages/path_links_internal.hpp"

#include <algorithm>

namespace belvane {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The names of a stored path; the first is its root: "" for "/", "C:" for a drive, the
// server's name for a share ("\\server\share\a" gives "", "", "server", "share", "a"; the
// root then is both empty names and the server's).
std::vector<std::string_view> names_of(std::string_view path) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_separator(path[i])) {
            names.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    while (names.size() > 1 && names.back().empty()) names.pop_back();  // "/" itself, a trailing one
    return names;
}

bool same_root(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;  // drive letters, whatever their case
    }
    return true;
}

}  // namespace

bool lies_under(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && is_separator(folder.back())) folder.remove_suffix(1);
    if (folder.size() == 1 && is_separator(folder[0])) return path.size() > 1 && is_separator(path[0]);
    return path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder &&
           is_separator(path[folder.size()]);
}

std::optional<std::string> collection_folder_of(const std::vector<std::string>& folders,
                                                std::string_view path) {
    const std::string* longest = nullptr;
    for (const std::string& folder : folders) {
        if (lies_under(path, folder) && (longest == nullptr || folder.size() > longest->size())) longest = &folder;
    }
    if (longest == nullptr) return std::nullopt;
    return *longest;
}

std::string common_folder(const std::string& folder, const std::string& path) {
    // A folder's parent: up to its last separator ("/" for the root's names), none above the root.
    const auto parent = [](const std::string& of) {
        const std::size_t last = of.find_last_of("/\\");
        if (last == std::string::npos || of.size() == 1) return std::string();
        return of.substr(0, last == 0 ? 1 : last);
    };
    std::string common = folder.empty() ? parent(path) : folder;
    while (!common.empty() && !lies_under(path, common)) common = parent(common);
    return common;
}

std::string shown_path(const collection_places& places, const std::string& path) {
    std::optional<std::string> folder = collection_folder_of(places.folders, path);
    if (!folder && !places.common_folder.empty() && lies_under(path, places.common_folder)) {
        folder = places.common_folder;
    }
    if (!folder) return std::string();
    std::size_t start = folder->size();
    while (start < path.size() && is_separator(path[start])) ++start;
    return path.substr(start);
}

std::optional<std::string> relative_path(std::string_view from, std::string_view to) {
    const std::vector<std::string_view> base = names_of(from);
    const std::vector<std::string_view> target = names_of(to);
    // A share's root is its first four names; a drive's or "/"'s its first.
    const std::size_t root = !to.empty() && to.size() > 1 && is_separator(to[0]) && is_separator(to[1]) ? 4 : 1;
    if (base.size() < root || target.size() <= root) return std::nullopt;
    for (std::size_t i = 0; i < root; ++i) {
        if (!same_root(base[i], target[i])) return std::nullopt;
    }
    std::size_t same = root;
    while (same < base.size() && same < target.size() - 1 && base[same] == target[same]) ++same;
    std::string relative;
    for (std::size_t i = same; i < base.size(); ++i) relative += "../";
    for (std::size_t i = same; i < target.size(); ++i) {
        relative += target[i];
        if (i + 1 < target.size()) relative += '/';
    }
    return relative;
}

std::string url_encoded(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                           byte == '~' || byte == '/';
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 15];
        }
    }
    return encoded;
}

std::string file_href(std::string_view from, std::string_view to) {
    if (const std::optional<std::string> relative = relative_path(from, to)) return url_encoded(*relative);
    // Another drive or share: the absolute URL, its drive's colon as it is.
    std::string path(to);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/') return "file:" + url_encoded(path);  // a share
    if (path.size() >= 2 && path[1] == ':') return "file:///" + path.substr(0, 2) + url_encoded(path.substr(2));
    return "file://" + url_encoded(path);
}

}  // namespace belvane
