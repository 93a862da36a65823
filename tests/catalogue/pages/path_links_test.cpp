// Paths as the collector knows them: shown relative to the collection's folders, and the site's
// links to the files, relative and percent-encoded, or absolute where no relative URL reaches.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalogue/pages/path_links_internal.hpp"

namespace belvane {
namespace {

// From a folder to a file, as names go: up to the last shared folder, then down; a folder's
// name that only begins like another is another; a drive's letter in either case is the same
// drive; another drive or server is out of reach.
TEST(path_links, the_relative_path_from_a_folder_to_a_file) {
    struct relative_case {
        const char* from;
        const char* to;
        std::optional<std::string> expected;
    };
    const relative_case cases[] = {
        {"/home/me/site/modules", "/home/me/mods/a.mod", "../../mods/a.mod"},
        {"/home/me/site/modules", "/home/me/site/modules/a.mod", "a.mod"},
        {"/home/me/site", "/home/me/site.mod", "../site.mod"},
        {"/a/b/c/d/modules", "/x.mod", "../../../../../x.mod"},
        {"/", "/mods/a.mod", "mods/a.mod"},
        {"/site/modules", "/site/modules/deeper/still/a.mod", "deeper/still/a.mod"},
        {"C:\\Users\\me\\site\\modules", "C:\\Music\\a.mod", "../../../../Music/a.mod"},
        {"C:\\site\\modules", "c:\\Music\\a.mod", "../../Music/a.mod"},
        {"C:\\site\\modules", "D:\\Music\\a.mod", std::nullopt},
        {"\\\\server\\share\\site\\modules", "\\\\server\\share\\mods\\a.mod", "../../mods/a.mod"},
        {"\\\\server\\share\\site\\modules", "\\\\other\\share\\a.mod", std::nullopt},
    };
    for (const relative_case& c : cases) {
        EXPECT_EQ(relative_path(c.from, c.to), c.expected) << c.from << " to " << c.to;
    }
}

// Every byte but the unreserved ones and "/" percent-encoded, so that a name with a space, '#',
// '?', '%' or ':' stays one path, and a non-ASCII name goes as its bytes (UTF-8 or not).
TEST(path_links, a_path_is_percent_encoded_for_a_url) {
    struct encoding_case {
        const char* path;
        const char* expected;
    };
    const encoding_case cases[] = {
        {"../../mods/a b.mod", "../../mods/a%20b.mod"},
        {"#1 ?.mod", "%231%20%3F.mod"},
        {"100%.mod", "100%25.mod"},
        {"M\xC3\xB6rder.mod", "M%C3%B6rder.mod"},
        {"\xE9t\xE9.mod", "%E9t%E9.mod"},
        {"a:b/c&d+e=f;g.mod", "a%3Ab/c%26d%2Be%3Df%3Bg.mod"},
        {"keep-these_.~/A9.mod", "keep-these_.~/A9.mod"},
    };
    for (const encoding_case& c : cases) EXPECT_EQ(url_encoded(c.path), c.expected) << c.path;
}

// The href from a page's folder: relative and encoded where it can be, otherwise the file's
// absolute URL (another drive, another server).
TEST(path_links, the_href_to_a_file_is_relative_or_else_absolute) {
    struct href_case {
        const char* from;
        const char* to;
        const char* expected;
    };
    const href_case cases[] = {
        {"/home/me/site/modules", "/home/me/mods/Tune #1 (100%).mod",
         "../../mods/Tune%20%231%20%28100%25%29.mod"},
        {"/site/modules", "/music/caf\xC3\xA9/?.mod", "../../music/caf%C3%A9/%3F.mod"},
        {"C:\\site\\modules", "D:\\Music\\Tune 1.mod", "file:///D:/Music/Tune%201.mod"},
        {"\\\\server\\share\\site\\modules", "\\\\other\\x\\a b.mod", "file://other/x/a%20b.mod"},
    };
    for (const href_case& c : cases) EXPECT_EQ(file_href(c.from, c.to), c.expected) << c.to;
}

// A path is shown relative to the longest collection folder it lies under; a path under none
// relative to the common folder; one under neither in full (empty).
TEST(path_links, a_path_is_shown_relative_to_its_longest_collection_folder) {
    collection_places places;
    places.folders = {"/home/me/mods", "/home/me/mods/amiga", "C:\\Music"};
    places.common_folder = "/home";
    struct shown_case {
        const char* path;
        const char* expected;
    };
    const shown_case cases[] = {
        {"/home/me/mods/amiga/x/a.mod", "x/a.mod"},
        {"/home/me/mods/b.mod", "b.mod"},
        {"/home/me/modsextra/c.mod", "me/modsextra/c.mod"},
        {"/other/d.mod", ""},
        {"C:\\Music\\Old\\e.mod", "Old\\e.mod"},
    };
    for (const shown_case& c : cases) EXPECT_EQ(shown_path(places, c.path), c.expected) << c.path;
    collection_places root;
    root.folders = {"/"};
    EXPECT_EQ(shown_path(root, "/f.mod"), "f.mod");
}

// The common folder of paths, folded in one by one: a file's own folder first, then up until
// every path lies under it; the root's names share "/".
TEST(path_links, the_common_folder_of_paths) {
    struct common_case {
        std::vector<std::string> paths;
        const char* expected;
    };
    const common_case cases[] = {
        {{"/a/b/x.mod"}, "/a/b"},
        {{"/a/b/x.mod", "/a/bc/y.mod"}, "/a"},
        {{"/a/b/x.mod", "/a/b/c/d/y.mod"}, "/a/b"},
        {{"/x.mod", "/y/z.mod"}, "/"},
        {{"C:\\M\\a.mod", "C:\\M\\S\\b.mod"}, "C:\\M"},
    };
    for (const common_case& c : cases) {
        std::string common;
        for (const std::string& path : c.paths) common = common_folder(common, path);
        EXPECT_EQ(common, c.expected) << c.paths.front();
    }
}

}  // namespace
}  // namespace belvane
