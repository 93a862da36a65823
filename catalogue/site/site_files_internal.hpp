// The catalogue's files on the disk: a page is replaced through a temporary file and a rename,
// and only when its bytes change; files of the catalogue's own names that no page needs any
// more are removed, and nothing else.
//
// A run puts its pages in place in an order that keeps every link of the site leading to a
// file: the pages that are not there yet at once, as no page of the site links to them; a page
// that replaces one at once only when every page it leads to reads already, otherwise once
// every page is written (later_pages); removals last.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace belvane {

// `added`: there was no file of the name before.
enum class file_outcome { unchanged, written, added, later, failed };

// Leaves `path` alone when it is a regular file that holds exactly `bytes` (no temporary file
// is made then); otherwise writes `bytes` beside it and renames them over it. On failure
// `reason` says why, and whatever was at `path` stays.
file_outcome write_if_changed(const std::string& path, std::string_view bytes,
                              std::string& reason);

// Pages written beside the pages they replace, in the order they are to be put in place. The
// temporary files of those never put in place are removed when it goes.
struct later_pages {
    struct page {
        std::string temporary_path;
        std::size_t path_length = 0;  // the page's path is the temporary path's start
    };
    std::vector<page> pages;
    later_pages() = default;
    later_pages(const later_pages&) = delete;
    later_pages& operator=(const later_pages&) = delete;
    ~later_pages();
};

// As write_if_changed for a file not there yet (outcome `added`), and for one there when
// `replace_now`. Otherwise a file there whose bytes change is only written beside it, its
// temporary file added to `later` (outcome `later`) for put_later_pages.
file_outcome write_new_or_later(const std::string& path, std::string_view bytes, bool replace_now,
                                std::vector<later_pages::page>& later, std::string& reason);

// The names of the files in `folder` that `is_ours` accepts; none when it cannot be listed.
void own_file_names(const std::string& folder, bool (*is_ours)(std::string_view),
                    std::unordered_set<std::string>& names);

// Renames every page of `later` over the one it replaces: in order with one thread, in any
// order with more (their renames, each of which frees an old page, then go side by side). On a
// failure `reason` says why, and the temporary files not put in place are removed.
bool put_later_pages(later_pages& later, int threads, std::string& reason);

// Removes the temporary files of `later`, leaving the pages they would replace as they are.
void discard_later_pages(later_pages& later);

// The path of `name`, a file of the site named as its pages link to it ("rows/2.html"), inside
// the site's `folder`: its parts joined with the system's separator.
std::string site_path(const std::string& folder, std::string_view name);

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
// The same with `keep` telling which names stay.
bool remove_stale(const std::string& folder, bool (*is_ours)(std::string_view),
                  const std::function<bool(std::string_view)>& keep, std::int64_t& removed,
                  std::string& reason);

}  // namespace belvane
