// The rules on paths that the walk and the database share (common/path_rules): the one stored
// spelling of a path, and which names --exclude passes over. Every expected value follows the
// rules of docs/index-format.md ("The stored spelling of a path") and of --exclude in
// docs/belvane-index.1: a shell pattern of fnmatch(3), `*` and `?` not matching "/", held
// against a file's or folder's name and its path below the folder given.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fnmatch.h>
#endif

#include <clocale>
#include <string>
#include <vector>

#include "common/path_rules.hpp"
#include "common/path_rules_internal.hpp"

using namespace belvane;

namespace {

struct spelling_case {
    const char* working_folder;
    std::string path;
    std::string stored;
};

TEST(stored_path, every_spelling_of_a_path_is_one) {
    const spelling_case cases[] = {
        // One collection, five spellings.
        {"/home/me", "coll", "/home/me/coll"},
        {"/home/me", "./coll", "/home/me/coll"},
        {"/home/me", "coll/", "/home/me/coll"},
        {"/home/me", "coll//", "/home/me/coll"},
        {"/home/me", "/home/me/coll", "/home/me/coll"},
        // The examples of the documentation and of the header.
        {"/home/me", "./coll//sub/../a.mod", "/home/me/coll/a.mod"},
        {"/elsewhere", "/home/me/./coll/../coll//a.mod", "/home/me/coll/a.mod"},
        // The working folder itself, and above it.
        {"/home/me", ".", "/home/me"},
        {"/home/me", "./", "/home/me"},
        {"/home/me", "..", "/home"},
        {"/home/me", "../other/a.mod", "/home/other/a.mod"},
        // ".." above the root is the root.
        {"/home/me", "../../../../a.mod", "/a.mod"},
        {"/home/me", "/..", "/"},
        {"/", "..", "/"},
        {"/", "a.mod", "/a.mod"},
        // The root in any spelling, and doubled slashes anywhere.
        {"/home/me", "/", "/"},
        {"/home/me", "//", "/"},
        {"/home/me", "///a//b///c.mod", "/a/b/c.mod"},
        {"/home/me/", "coll", "/home/me/coll"},
        // "." and ".." only as whole components: other names with dots stay.
        {"/home/me", "a/./b/.", "/home/me/a/b"},
        {"/home/me", ".../a.mod", "/home/me/.../a.mod"},
        {"/home/me", ".hidden/..mod", "/home/me/.hidden/..mod"},
        {"/home/me", "a.mod./.b", "/home/me/a.mod./.b"},
        // Lexical: a link's own name is kept, and "x/.." goes whatever x is.
        {"/home/me", "link/../a.mod", "/home/me/a.mod"},
        {"/home/me", "no such folder/../a.mod", "/home/me/a.mod"},
        // Names keep their bytes: UTF-8, bytes that are no UTF-8, spaces and backslashes.
        {"/home/me", "Musik/D\xC3\xBCsseldorf/\xE2\x99\xAA.mod", "/home/me/Musik/D\xC3\xBCsseldorf/\xE2\x99\xAA.mod"},
        {"/home/me", "caf\xE9/./a.mod", "/home/me/caf\xE9/a.mod"},
        {"/home/me", " spaced /a\\b.mod", "/home/me/ spaced /a\\b.mod"},
        {"/home/caf\xC3\xA9", "../caf\xC3\xA9//x.mod", "/home/caf\xC3\xA9/x.mod"},
    };
    for (const spelling_case& c : cases) {
        EXPECT_EQ(stored_path(c.working_folder, c.path), c.stored)
            << "\"" << c.path << "\" in " << c.working_folder;
    }
}

// --forget PATH drops PATH and what lies under PATH/, never a path that only begins alike.
TEST(stored_prefix, takes_what_lies_under_the_folder_and_nothing_that_only_begins_alike) {
    EXPECT_EQ(stored_prefix("/"), "/");
    EXPECT_EQ(stored_prefix("/home/me/coll"), "/home/me/coll/");
    const std::string prefix = stored_prefix(stored_path("/c", "a.mod/"));
    EXPECT_EQ(std::string("/c/a.mod/x.mod").rfind(prefix, 0), 0u);
    EXPECT_NE(std::string("/c/a.mod.d/x.mod").rfind(prefix, 0), 0u);
    EXPECT_EQ(std::string("/a.mod").rfind(stored_prefix(stored_path("/c", "../..")), 0), 0u);
}

struct exclusion_case {
    std::vector<std::string> patterns;
    const char* name;
    const char* path_below;
    bool passed_over;
};

TEST(exclude, a_pattern_matches_a_name_or_the_path_below_the_folder_given) {
    const exclusion_case cases[] = {
        {{}, "a.mod", "a.mod", false},
        // The manual's two examples: every zip file, and what lies directly in sub/.
        {{"*.zip"}, "set.zip", "deep/er/set.zip", true},
        {{"*.zip"}, "set.zip.mod", "set.zip.mod", false},
        {{"sub/*"}, "a.mod", "sub/a.mod", true},
        {{"sub/*"}, "deep", "sub/deep", true},
        {{"sub/*"}, "a.mod", "sub/deep/a.mod", false},
        {{"sub/*"}, "sub", "sub", false},
        {{"sub/*"}, "a.mod", "other/sub/a.mod", false},
        // A name matches anywhere below, a folder as a file: the pattern does not tell them
        // apart.
        {{"sub"}, "sub", "sub", true},
        {{"sub"}, "sub", "a/b/sub", true},
        {{"sub"}, "subway", "subway", false},
        {{"sub"}, "a.mod", "sub/a.mod", false},
        // `*` and `?` stop at "/".
        {{"*"}, "a.mod", "sub/a.mod", true},
        {{"*/a.mod"}, "a.mod", "sub/a.mod", true},
        {{"*/a.mod"}, "a.mod", "sub/deep/a.mod", false},
        {{"sub?a.mod"}, "a.mod", "sub/a.mod", false},
        {{"?.mod"}, "a.mod", "a.mod", true},
        {{"?.mod"}, "ab.mod", "ab.mod", false},
        // Case counts, and `*` takes a leading dot as any other character.
        {{"*.mod"}, "A.MOD", "A.MOD", false},
        {{"*.mod"}, ".mod", ".mod", true},
        {{"*.mod"}, ".hidden.mod", "sub/.hidden.mod", true},
        {{"[ab].mod"}, "b.mod", "b.mod", true},
        {{"[!ab].mod"}, "b.mod", "b.mod", false},
        // The path below has no "./", no leading or trailing slash and no doubled one, so
        // patterns spelled with them match no path, only a name that equals them.
        {{"./sub/*"}, "a.mod", "sub/a.mod", false},
        {{"/sub/*"}, "a.mod", "sub/a.mod", false},
        {{"/home/me/coll/sub/*"}, "a.mod", "sub/a.mod", false},
        {{"sub/"}, "sub", "sub", false},
        {{"sub//*"}, "a.mod", "sub/a.mod", false},
        // Several patterns: any one is enough.
        {{"*.txt", "sub/*", "x"}, "a.mod", "sub/a.mod", true},
        {{"*.txt", "x"}, "a.mod", "sub/a.mod", false},
        // Names that are no ASCII keep their bytes and match as such.
        {{"*\xE2\x99\xAA*"}, "\xE2\x99\xAA.mod", "Musik/\xE2\x99\xAA.mod", true},
        {{"D\xC3\xBCsseldorf"}, "D\xC3\xBCsseldorf", "D\xC3\xBCsseldorf", true},
        {{"Dusseldorf"}, "D\xC3\xBCsseldorf", "D\xC3\xBCsseldorf", false},
        {{"caf*"}, "caf\xE9.mod", "caf\xE9.mod", true},
    };
    for (const exclusion_case& c : cases) {
        EXPECT_EQ(matches_exclusion(c.patterns, c.name, c.path_below), c.passed_over)
            << (c.patterns.empty() ? std::string("no pattern") : c.patterns.front()) << " on "
            << c.path_below;
    }
}

// belvane-index reads names in the C.UTF-8 locale (its main sets it for libarchive), where `?`
// is one character however many bytes it takes.
TEST(exclude, a_question_mark_is_one_character_of_a_utf8_name) {
    const char* const previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string kept = previous != nullptr ? previous : "C";
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_TRUE(matches_exclusion({"?.mod"}, "\xC3\xA9.mod", "\xC3\xA9.mod"));
    EXPECT_TRUE(matches_exclusion({"?.mod"}, "\xE2\x99\xAA.mod", "\xE2\x99\xAA.mod"));
    EXPECT_FALSE(matches_exclusion({"?.mod"}, "ab.mod", "ab.mod"));
    std::setlocale(LC_CTYPE, kept.c_str());
}

struct below_case {
    std::vector<std::string> patterns;
    const char* path_below;
    bool passed_over;
};

// The database drops the rows of what the walk would have passed over: the file itself or a
// folder on its way down.
TEST(exclude, a_path_below_is_passed_over_when_it_or_a_folder_on_its_way_matches) {
    const below_case cases[] = {
        {{}, "sub/a.mod", false},
        {{"sub"}, "sub/deep/a.mod", true},
        {{"deep"}, "sub/deep/a.mod", true},
        {{"a.mod"}, "sub/deep/a.mod", true},
        {{"sub/*"}, "sub/deep/a.mod", true},
        {{"sub/deep"}, "sub/deep/a.mod", true},
        {{"deep/*"}, "sub/deep/a.mod", false},
        {{"a.mod"}, "sub/a.mod.d/x.mod", false},
        {{"sub"}, "subway/a.mod", false},
        {{"*.zip"}, "set.zip", true},
        {{"*.zip"}, "music/set.zip.mod", false},
        {{"*"}, "a.mod", true},
        {{"D\xC3\xBCsseldorf"}, "Musik/D\xC3\xBCsseldorf/\xE2\x99\xAA.mod", true},
    };
    for (const below_case& c : cases) {
        EXPECT_EQ(excluded_below(c.patterns, c.path_below), c.passed_over)
            << (c.patterns.empty() ? std::string("no pattern") : c.patterns.front()) << " on "
            << c.path_below;
    }
}

#ifndef _WIN32
// Windows has no fnmatch: the tool's own matcher answers as fnmatch does here, in the locale
// belvane-index reads names in, with a backslash as an escape; on Windows it is a separator.
TEST(exclude, the_own_matcher_answers_as_fnmatch_with_pathname) {
    const char* const previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string kept = previous != nullptr ? previous : "C";
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    const struct {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"*.mod", "a.mod"},        {"*.mod", "sub/a.mod"},     {"*/*.mod", "sub/a.mod"},   {"*", ""},
        {"*", "/"},                {"**", "ab"},               {"a*b*c", "axxbyyc"},       {"a*b*c", "axxbyy"},
        {"?", "\xC3\xA9"},         {"?x", "\xC3\xA9x"},            {"?", "/"},                 {"?.mod", "\xE2\x99\xAA.mod"},
        {"[ab].mod", "b.mod"},     {"[!ab].mod", "b.mod"},     {"[^ab].mod", "c.mod"},     {"[a-c]", "b"},
        {"[a-c]", "d"},            {"[]a]", "]"},              {"[!]a]", "b"},             {"[a-]", "-"},
        {"[", "["},                {"[ab", "[ab"},             {"a[/]b", "a/b"},           {"[[:digit:]]x", "1x"},
        {"[[:alpha:]]", "1"},      {"[[:upper:]]*", "Ab"},     {"[\xC3\xA9]", "\xC3\xA9"},  {"[a-\xC3\xBF]", "\xC3\xA9"},
        {"\\*", "*"},              {"\\*", "a"},               {"a\\?", "a?"},             {"caf*", "caf\xE9.mod"},
        {"caf?.mod", "caf\xE9.mod"}, {"sub/*", "sub/deep/a.mod"}, {"sub/*", "sub/"},      {"*a", "bab"},
        {"*/", "a/"},              {".*", ".hidden"},          {"*", ".hidden"},           {"a/*/c", "a/b/c"},
    };
    for (const auto& c : cases) {
        const bool system = fnmatch(c.pattern, c.text, FNM_PATHNAME) == 0;
        EXPECT_EQ(shell_pattern_matches(c.pattern, c.text, false), system) << c.pattern << " on " << c.text;
    }
    std::setlocale(LC_CTYPE, kept.c_str());
    EXPECT_TRUE(shell_pattern_matches("sub\\*", "sub/a.mod", true));
    EXPECT_FALSE(shell_pattern_matches("sub\\*", "sub/deep/a.mod", true));
    EXPECT_FALSE(shell_pattern_matches("sub\\*", "sub*", true));
    EXPECT_TRUE(shell_pattern_matches("[\\]", "\\", true));
}
#endif

// The stored spelling on Windows, whatever the system the rules run on.
TEST(stored_path, a_windows_path_has_one_spelling_with_its_drive_or_share) {
    const struct {
        const char* working_folder;
        const char* path;
        const char* stored;
    } cases[] = {
        {"C:\\w", "C:\\a\\..\\b", "C:\\b"},
        {"C:\\w", "C:/a//b/", "C:\\a\\b"},
        {"C:\\w", "\\\\srv\\sh\\a\\..\\..", "\\\\srv\\sh\\"},
        {"C:\\w", "//srv/sh/a/./b.mod", "\\\\srv\\sh\\a\\b.mod"},
        {"C:\\w", "\\\\srv\\sh", "\\\\srv\\sh\\"},
        {"C:\\w", "x\\.\\y.mod", "C:\\w\\x\\y.mod"},
        {"C:\\w\\", "x/y.mod", "C:\\w\\x\\y.mod"},
        {"C:\\w", "..\\..\\..", "C:\\"},
        {"C:\\", ".", "C:\\"},
        {"C:\\w", "c:\\A", "C:\\A"},
        {"C:\\w", "\\a", "C:\\a"},
        {"C:\\w", "D:x", "D:\\x"},
        {"C:\\w", "C:x", "C:\\w\\x"},
        {"C:\\w", "\\\\?\\C:\\long\\.\\a", "C:\\long\\a"},
        {"C:\\w", "\\\\?\\UNC\\srv\\sh\\a", "\\\\srv\\sh\\a"},
        {"\\\\srv\\sh\\w", "a.mod", "\\\\srv\\sh\\w\\a.mod"},
        {"\\\\srv\\sh\\w", "..\\..\\a.mod", "\\\\srv\\sh\\a.mod"},
        {"C:\\w", "D\xC3\xBCsseldorf\\\xE2\x99\xAA.mod", "C:\\w\\D\xC3\xBCsseldorf\\\xE2\x99\xAA.mod"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_stored_path(c.working_folder, c.path), c.stored) << c.path << " in " << c.working_folder;
    }
}

}  // namespace
