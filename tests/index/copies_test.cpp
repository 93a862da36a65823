// belvane-index --copies end to end, and the database's view kept_files, on a small collection
// of copies, a member and one music under another title: the bytes of the list reasoned from
// the rule by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/archive_builder.hpp"
#include "tests/database_reader.hpp"
#include "tests/fixtures.hpp"
#include "tests/run_tool.hpp"

namespace fs = std::filesystem;

namespace {

const std::string index_tool = BELVANE_INDEX_PATH;

// c/a/t.mod, c/bb/t.mod, "c/a/t<TAB>ab.mod" and c/pack.zip's songs/t.mod hold the same bytes;
// c/m/r.mod is their music under another title. c/solo.mod is alone.
struct copies_collection {
    scratch_folder scratch;
    fs::path folder;  // as the database spells it
    copies_collection() {
        folder = fs::canonical(scratch.path);
        const fs::path c = folder / "c";
        for (const char* sub : {"a", "bb", "m"}) fs::create_directories(c / sub);
        const module_builder tiny = tiny_module();
        module_builder retitled = tiny_module();
        retitled.title("another title");
        module_builder solo = tiny_module();
        solo.cell(0, 1, 1, 214, 0xC, 0x10);
        write_file(c / "a/t.mod", tiny.bytes);
        write_file(c / "bb/t.mod", tiny.bytes);
        write_file(c / "a/t\tab.mod", tiny.bytes);
        write_file(c / "m/r.mod", retitled.bytes);
        write_file(c / "solo.mod", solo.bytes);
        write_file(c / "pack.zip", build_archive({}, {{"songs/t.mod", tiny.bytes}}));
        const tool_result run = run_in(folder, {index_tool, "--quiet", "--db", "x.db", "c"});
        EXPECT_EQ(run.status, 0) << run.err;
    }
};

TEST(copies_list, names_the_file_kept_of_each_group_by_the_rule) {
    copies_collection collection;
    const std::string c = collection.folder.string() + "/c/";
    struct list_case {
        std::vector<std::string> prefer;
        std::string lines;
    };
    const list_case cases[] = {
        // a/t.mod: loose, and the shortest (the same length as m/r.mod, before it in byte
        // order). Each other line in byte order of the other's path; a tab in a name as \t.
        {{},
         c + "a/t.mod\t\t" + c + "a/t\\tab.mod\t\tsame bytes, kept by shorter path\n" +
             c + "a/t.mod\t\t" + c + "bb/t.mod\t\tsame bytes, kept by shorter path\n" +
             c + "a/t.mod\t\t" + c + "m/r.mod\t\tsame music, kept by byte order\n" +
             c + "a/t.mod\t\t" + c + "pack.zip\t[\"songs/t.mod\"]\tsame bytes, kept by loose file\n"},
        // The first pattern decides over the second; the member, matched by its archive's
        // name, comes before the files that match none. "\t" (9) sorts before "." (46).
        {{"bb", "*.zip"},
         c + "bb/t.mod\t\t" + c + "a/t\\tab.mod\t\tsame bytes, kept by --prefer bb\n" +
             c + "bb/t.mod\t\t" + c + "a/t.mod\t\tsame bytes, kept by --prefer bb\n" +
             c + "bb/t.mod\t\t" + c + "m/r.mod\t\tsame music, kept by --prefer bb\n" +
             c + "bb/t.mod\t\t" + c + "pack.zip\t[\"songs/t.mod\"]\tsame bytes, kept by --prefer bb\n"},
        // A name inside the archive, then a whole path: the member before every loose file.
        {{"songs", "*/m/*"},
         c + "pack.zip\t[\"songs/t.mod\"]\t" + c + "a/t\\tab.mod\t\tsame bytes, kept by --prefer songs\n" +
             c + "pack.zip\t[\"songs/t.mod\"]\t" + c + "a/t.mod\t\tsame bytes, kept by --prefer songs\n" +
             c + "pack.zip\t[\"songs/t.mod\"]\t" + c + "bb/t.mod\t\tsame bytes, kept by --prefer songs\n" +
             c + "pack.zip\t[\"songs/t.mod\"]\t" + c + "m/r.mod\t\tsame music, kept by --prefer songs\n"},
    };
    for (const list_case& lc : cases) {
        std::vector<std::string> command = {index_tool, "--db", "x.db", "--copies"};
        for (const std::string& pattern : lc.prefer) {
            command.push_back("--prefer");
            command.push_back(pattern);
        }
        const tool_result r = run_in(collection.folder, command);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, lc.lines) << (lc.prefer.empty() ? "" : lc.prefer[0]);
    }
    // Only a list: every file is where it was.
    EXPECT_TRUE(fs::exists(collection.folder / "c/bb/t.mod"));
    EXPECT_TRUE(fs::exists(collection.folder / "c/pack.zip"));
}

TEST(copies_list, the_view_holds_each_group_with_its_kept_file) {
    copies_collection collection;
    const database_reader db(collection.folder / "x.db", collection.folder);
    // Each group's rows in the rule's order: the loose files by length, then the member.
    EXPECT_EQ(db.rows("SELECT kind, path, ifnull(member, ''), kept, kept_path FROM kept_files"),
              "copies|c/a/t.mod||1|c/a/t.mod\n"
              "copies|c/bb/t.mod||0|c/a/t.mod\n"
              "copies|c/a/t\tab.mod||0|c/a/t.mod\n"
              "copies|c/pack.zip|[\"songs/t.mod\"]|0|c/a/t.mod\n"
              "music|c/a/t.mod||1|c/a/t.mod\n"
              "music|c/m/r.mod||0|c/a/t.mod\n"
              "music|c/bb/t.mod||0|c/a/t.mod\n"
              "music|c/a/t\tab.mod||0|c/a/t.mod\n"
              "music|c/pack.zip|[\"songs/t.mod\"]|0|c/a/t.mod");
}

TEST(copies_list, needs_the_database_and_refuses_empty_patterns) {
    scratch_folder folder;
    const tool_result without_db = run_in(folder.path, {index_tool, "--copies"});
    EXPECT_EQ(without_db.status, 1);
    const tool_result empty = run_in(folder.path, {index_tool, "--db", "x.db", "--copies", "--prefer", ""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("--prefer: an empty pattern"), std::string::npos) << empty.err;
    const tool_result missing = run_in(folder.path, {index_tool, "--db", "none.db", "--copies"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
}

}  // namespace
