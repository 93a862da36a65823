// Paths as the collector knows them: a module's path shown relative to the folder of the
// collection it was found under, and the links from the site to its file and its report, as
// relative URLs (the site is opened from the disk, so they resolve to file: URLs). Pure: text
// in, text out, no file is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belvane {

// The folders of the collection (their stored spelling), and the folder of every path that lies
// under none of them: the longest common folder of such paths, or empty.
struct collection_places {
    std::vector<std::string> folders;
    std::string common_folder;
    std::string site_folder;  // the site's folder, in the stored spelling
};

// True when `path` (a stored path) lies under the stored folder `folder`.
bool lies_under(std::string_view path, std::string_view folder);

// The longest of `folders` that `path` lies under; none when it lies under none.
std::optional<std::string> collection_folder_of(const std::vector<std::string>& folders,
                                                std::string_view path);

// The longest folder that `a` and `b` (stored paths of files) both lie under; an empty `a`
// stands for none yet, so that folding every path in gives their common folder.
std::string common_folder(const std::string& a, const std::string& b);

// `path` relative to its longest collection folder, or else to the common folder; empty when
// under neither (then the full path is shown).
std::string shown_path(const collection_places& places, const std::string& path);

// The path from the folder `from` to the file `to` (both stored, absolute), "/" between its
// names and ".." for each folder up; none when no relative path reaches it (another drive).
std::optional<std::string> relative_path(std::string_view from, std::string_view to);

// Each byte of `path` percent-encoded but the unreserved ones and "/", as a URL's path takes it:
// spaces, '#', '?', '%', ':' and each byte of a non-ASCII letter's UTF-8.
std::string url_encoded(std::string_view path);

// The href from the folder `from` to the file `to`: relative where it can be, otherwise an
// absolute file: URL (file:///C:/...); "/" stands for the Windows separator in both.
std::string file_href(std::string_view from, std::string_view to);

}  // namespace belvane
