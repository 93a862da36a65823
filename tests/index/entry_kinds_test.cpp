// belvane-index on a file system whose folder listings tell no entry's kind: a hook loaded with
// LD_PRELOAD (entry_kind_hook.cpp) makes every entry DT_UNKNOWN, so that the walk, the search
// for gone files and the removal of leftover reports ask each entry's status instead. Every
// output must be the one a listing with the kinds gives.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures.hpp"
#include "tests/json_lines.hpp"
#include "tests/run_tool.hpp"

namespace {

namespace fs = std::filesystem;

const std::string index_tool = BELVANE_INDEX_PATH;

// The path of each JSON line.
std::vector<std::string> paths_of(const std::string& jsonl) {
    std::vector<std::string> paths;
    for (const std::string& line : lines_of(jsonl)) {
        rapidjson::Document document;
        document.Parse(line.c_str(), line.size());
        paths.push_back(document.IsObject() ? path_bytes(document) : "(not a JSON object) " + line);
    }
    return paths;
}

// A collection with every kind of entry: modules, a report's leftover, links to a module, to a
// folder and to nothing, and a FIFO with a module's name, which must never be opened.
void make_collection(const fs::path& folder) {
    const fs::path coll = folder / "coll";
    fs::create_directories(coll / "sub" / "deeper");
    write_file(coll / "a.mod", tiny_module().bytes);
    write_file(coll / "B.MOD", damaged_module().bytes);
    write_file(coll / "notes.txt", std::vector<std::uint8_t>{'h', 'i', '\n'});
    write_file(coll / "sub" / "c.mod", tiny_module().bytes);
    write_file(coll / "sub" / "deeper" / "mod.d", damaged_module().bytes);
    write_file(coll / "sub" / "c.mod.txt.tmp1234abcd", std::vector<std::uint8_t>{'x'});
    fs::last_write_time(coll / "sub" / "c.mod.txt.tmp1234abcd", fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::create_symlink("a.mod", coll / "link.mod");
    fs::create_symlink("sub", coll / "linked");
    fs::create_symlink("nowhere.mod", coll / "dangling.mod");
    ASSERT_EQ(mkfifo((coll / "pipe.mod").c_str(), 0644), 0);
}

// Every name under `folder`, a folder's with a slash, a link's with an "@".
std::vector<std::string> tree_of(const fs::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink()) name += "@";
        else if (entry.is_directory()) name += "/";
        entries.push_back(name);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

struct two_runs {
    tool_result first;   // --reports beside the modules, JSON Lines and the database
    tool_result second;  // after a module went: --reports-dir, JSON Lines and the database
    std::vector<std::string> collection;
    std::vector<std::string> reports;
    bool hooked = false;
};

two_runs run_twice(bool without_kinds) {
    scratch_folder folder;
    make_collection(folder.path);
    const fs::path mark = folder.path / "hook-mark";
    const auto prepare = [&] {
        if (!without_kinds) return;
        setenv("LD_PRELOAD", BELVANE_KIND_HOOK_PATH, 1);
        setenv("BELVANE_KIND_HOOK_MARK", mark.c_str(), 1);
#ifdef BELVANE_SANITIZED
        // The hook is built without the sanitizers, and comes before their runtime.
        const char* options = std::getenv("ASAN_OPTIONS");
        const std::string all = std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", all.c_str(), 1);
#endif
    };
    two_runs runs;
    runs.first = run_in(folder.path, {index_tool, "-j", "2", "--reports", "--jsonl", "-", "--db", "c.db", "coll"},
                        prepare);
    fs::remove(folder.path / "coll" / "B.MOD");
    // A temporary report that a killed run left under the folder of the reports.
    fs::create_directories(folder.path / "R" / "coll" / "sub");
    const fs::path leftover = folder.path / "R" / "coll" / "sub" / "gone.mod.txt.tmp0000abcd";
    write_file(leftover, std::vector<std::uint8_t>{'x'});
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(1));
    runs.second = run_in(folder.path, {index_tool, "-j", "2", "--reports-dir", "R", "--jsonl", "-", "--db", "c.db", "coll"},
                         prepare);
    runs.collection = tree_of(folder.path / "coll");
    runs.reports = tree_of(folder.path / "R");
    runs.hooked = fs::exists(mark);
    return runs;
}

TEST(index_without_entry_kinds, every_output_is_the_one_with_them) {
    const two_runs with_kinds = run_twice(false);
    const two_runs without_kinds = run_twice(true);
    ASSERT_FALSE(with_kinds.hooked);
    ASSERT_TRUE(without_kinds.hooked) << "the hook was not loaded";

    // What the listing with the kinds gives, told by hand: the links and the FIFO are passed
    // over, the leftovers removed, the module gone dropped from the database.
    EXPECT_EQ(with_kinds.first.status, 0) << with_kinds.first.err;
    EXPECT_EQ(paths_of(with_kinds.first.out),
              (std::vector<std::string>{"coll/B.MOD", "coll/a.mod", "coll/sub/c.mod", "coll/sub/deeper/mod.d"}));
    EXPECT_NE(with_kinds.first.err.find("belvane-index: removed 1 temporary report that an earlier run left unfinished\n"),
              std::string::npos)
        << with_kinds.first.err;
    EXPECT_EQ(with_kinds.second.status, 0) << with_kinds.second.err;
    EXPECT_EQ(paths_of(with_kinds.second.out),
              (std::vector<std::string>{"coll/a.mod", "coll/sub/c.mod", "coll/sub/deeper/mod.d"}));
    EXPECT_NE(with_kinds.second.err.find("belvane-index: removed 1 temporary report that an earlier run left unfinished\n"),
              std::string::npos)
        << with_kinds.second.err;
    EXPECT_NE(with_kinds.second.err.find(" 1 removed,"), std::string::npos) << with_kinds.second.err;
    EXPECT_EQ(with_kinds.collection,
              (std::vector<std::string>{"B.MOD.txt", "a.mod", "a.mod.txt", "dangling.mod@", "link.mod@", "linked@",
                                        "notes.txt", "pipe.mod", "sub/", "sub/c.mod", "sub/c.mod.txt", "sub/deeper/",
                                        "sub/deeper/mod.d", "sub/deeper/mod.d.txt"}));
    EXPECT_EQ(with_kinds.reports,
              (std::vector<std::string>{"coll/", "coll/a.mod.txt", "coll/sub/", "coll/sub/c.mod.txt",
                                        "coll/sub/deeper/", "coll/sub/deeper/mod.d.txt"}));

    EXPECT_EQ(without_kinds.first.status, with_kinds.first.status);
    EXPECT_EQ(without_kinds.first.out, with_kinds.first.out);
    EXPECT_EQ(without_kinds.first.err, with_kinds.first.err);
    EXPECT_EQ(without_kinds.second.status, with_kinds.second.status);
    EXPECT_EQ(without_kinds.second.out, with_kinds.second.out);
    EXPECT_EQ(without_kinds.second.err, with_kinds.second.err);
    EXPECT_EQ(without_kinds.collection, with_kinds.collection);
    EXPECT_EQ(without_kinds.reports, with_kinds.reports);
}

}  // namespace
