// The platform face (common/platform.hpp) on this system: paths joined and cut, what a path
// names, files created once, renamed over, folders made and listed, locks and the memory
// stream. tests/windows/platform_check.cpp holds the Windows inside to the same behaviour.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/platform.hpp"

using namespace belvane;

namespace {

// The platform calls run against real files in a temporary folder, which goes with all its content
// when the test's block ends. The standard library sets the scene and reads the outcome, so a
// fault in one platform call is not hidden by another. Calls report failure by their result and
// put an errno value into the caller's error; one variable serves many calls, so it is read right
// after the call that failed.
struct scratch_folder {
    std::string path;
    scratch_folder() {
        char pattern[] = "/tmp/belvane-platform-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~scratch_folder() { std::filesystem::remove_all(path); }
    // Plain joining of strings, kept apart from the joined_path under test; name may hold several
    // components, as in "x/y/z".
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Replaces what the file held. The unnamed stream is closed at the end of the statement, so the
// bytes can be read back on the next line.
void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file that cannot be opened reads as an empty string, just as an empty file does, so a
// comparison with expected bytes fails rather than throws.
std::string bytes_of(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

TEST(platform_paths, are_joined_with_one_separator_and_cut_after_the_last) {
    EXPECT_EQ(native_separator(), '/');
    EXPECT_TRUE(is_separator('/'));
    EXPECT_FALSE(is_separator('\\'));
    // A separator is added only where one is needed: "a/" keeps its own, and an empty folder adds
    // none, since "/b.mod" would turn a relative name into one at the root.
    const struct {
        const char* folder;
        const char* name;
        const char* joined;
    } joins[] = {
        {"a", "b.mod", "a/b.mod"}, {"a/", "b.mod", "a/b.mod"}, {"", "b.mod", "b.mod"}, {"/", "b.mod", "/b.mod"}};
    for (const auto& join : joins) EXPECT_EQ(joined_path(join.folder, join.name), join.joined) << join.folder;
    // The start is the index after the last separator: 2 for "a/b.mod", and 4 for "a/b/", which is
    // its length, so the name there is empty. A backslash is an ordinary character here, which
    // gives 0 for "a\b.mod".
    const struct {
        const char* path;
        std::size_t start;
    } names[] = {{"a/b.mod", 2}, {"b.mod", 0}, {"/b.mod", 1}, {"a/b/", 4}, {"a\\b.mod", 0}, {"", 0}};
    for (const auto& name : names) EXPECT_EQ(name_start(name.path), name.start) << name.path;
}

TEST(platform_status, tells_regular_files_folders_links_and_missing_names_apart) {
    const scratch_folder scratch;
    put(scratch / "a.mod", "12345");
    std::filesystem::create_directory(scratch / "sub");
    std::filesystem::create_symlink("a.mod", scratch / "link.mod");
    // Two failures are kept apart: ENOENT for a name that is not there, ENOTDIR for a path that
    // goes through a regular file as if it were a folder. In both the kind is none.
    const struct {
        std::string name;
        bool follow_links;
        file_kind kind;
        int error;
    } cases[] = {
        {"a.mod", false, file_kind::regular, 0},    {"sub", false, file_kind::folder, 0},
        {"link.mod", false, file_kind::link, 0},    {"link.mod", true, file_kind::regular, 0},
        {"missing", false, file_kind::none, ENOENT}, {"a.mod/below", true, file_kind::none, ENOTDIR},
    };
    for (const auto& c : cases) {
        file_status status;
        // Set to 0 for each case, as the successful ones expect error to be 0 afterwards.
        int error = 0;
        EXPECT_EQ(status_of_path(scratch / c.name, c.follow_links, status, error), c.error == 0) << c.name;
        EXPECT_EQ(status.kind, c.kind) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    file_status named;
    file_status opened;
    int error = 0;
    ASSERT_TRUE(status_of_path(scratch / "a.mod", false, named, error));
    const file_descriptor file = open_for_reading(scratch / "link.mod", true, error);
    ASSERT_TRUE(status_of_file(file, opened, error));
    EXPECT_EQ(named.size, 5);
    EXPECT_GT(named.modified_ns, 0);
    // One status came from the name and the other from a descriptor opened through the link; equal
    // device and file id show that both mean the same file.
    EXPECT_EQ(opened.device, named.device);
    EXPECT_EQ(opened.file_id, named.file_id);
    EXPECT_FALSE(open_for_reading(scratch / "link.mod", false, error).is_open());
}

TEST(platform_files, are_created_once_read_at_offsets_and_renamed_over_others) {
    const scratch_folder scratch;
    int error = 0;
    {
        const file_descriptor made = create_new_file(scratch / "a.mod", error);
        ASSERT_TRUE(made.is_open());
        EXPECT_EQ(write_some(made, "abcdef", 6), 6);
        EXPECT_TRUE(flush_file(made, error));
    }
    EXPECT_FALSE(create_new_file(scratch / "a.mod", error).is_open());
    EXPECT_EQ(error, EEXIST);
    // Never through a link, not even one that names nothing.
    std::filesystem::create_symlink("nowhere.mod", scratch / "dangling.mod");
    // Cleared so that the EEXIST of the call before cannot pass for the result of this one.
    error = 0;
    EXPECT_FALSE(create_new_file(scratch / "dangling.mod", error).is_open());
    EXPECT_EQ(error, EEXIST);
    EXPECT_FALSE(std::filesystem::exists(scratch / "nowhere.mod"));

    const file_descriptor file = open_for_reading(scratch / "a.mod", false, error);
    char buffer[4] = {};
    // The position is set to 1 and must survive the read at an offset: read_at takes 2 bytes at
    // offset 4 of "abcdef", giving "ef", and read_some then still gets 'b' from offset 1.
    EXPECT_EQ(seek_file(file, 1, SEEK_SET), 1);
    EXPECT_EQ(read_at(file, buffer, 2, 4), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_EQ(read_some(file, buffer, 1), 1);
    EXPECT_EQ(buffer[0], 'b');
    // Offset 6 is the end of the six bytes, which reads as 0 bytes and not as an error.
    EXPECT_EQ(read_at(file, buffer, 2, 6), 0);

    put(scratch / "b.mod", "old");
    EXPECT_TRUE(rename_replacing(scratch / "a.mod", scratch / "b.mod", error));
    EXPECT_EQ(bytes_of(scratch / "b.mod"), "abcdef");
    EXPECT_FALSE(std::filesystem::exists(scratch / "a.mod"));
    EXPECT_TRUE(remove_file(scratch / "b.mod", error));
    EXPECT_FALSE(remove_file(scratch / "b.mod", error));
    EXPECT_EQ(error, ENOENT);
}

TEST(platform_folders, are_made_step_by_step_listed_and_used_by_name) {
    const scratch_folder scratch;
    int error = 0;
    EXPECT_TRUE(make_folders(scratch / "x/y/z", error));
    // Folders that exist already count as success for make_folders, unlike make_folder below,
    // which reports EEXIST.
    EXPECT_TRUE(make_folders(scratch / "x/y/z", error));
    EXPECT_TRUE(std::filesystem::is_directory(scratch / "x/y/z"));
    EXPECT_FALSE(make_folder(scratch / "x", error));
    EXPECT_EQ(error, EEXIST);
    put(scratch / "file", "");
    EXPECT_FALSE(make_folders(scratch / "file/below", error));
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_FALSE(open_folder(scratch / "file", true, error).is_open());
    EXPECT_EQ(error, ENOTDIR);

    folder_handle top = open_folder(scratch.path, false, error);
    ASSERT_TRUE(top.is_open());
    // Nothing has made this folder yet, so opening it with true must create it as well.
    folder_handle made = open_folder_in(top, "made", true, error);
    ASSERT_TRUE(made.is_open());
    EXPECT_EQ(made.path, scratch / "made");
    {
        const file_descriptor inside = create_new_file_in(made, "in.mod", error);
        EXPECT_EQ(write_some(inside, "in", 2), 2);
    }
    EXPECT_TRUE(rename_in(made, "in.mod", "renamed.mod", error));
    file_status status;
    EXPECT_TRUE(status_in(made, "renamed.mod", status, error));
    EXPECT_EQ(status.size, 2);
    EXPECT_TRUE(status_of_folder(made, status, error));
    EXPECT_EQ(status.kind, file_kind::folder);
    // A relative target is resolved from the link's own folder, so this names made/file, which
    // does not exist; the listing must show the link all the same.
    std::filesystem::create_symlink("file", scratch / "made/link");
    std::vector<folder_entry_name> entries;
    EXPECT_TRUE(list_folder(made, entries, error));
    // A folder is listed in no promised order, so the entries are sorted before they are checked
    // by index. The count of two also shows that "." and ".." are left out.
    std::sort(entries.begin(), entries.end(),
              [](const folder_entry_name& a, const folder_entry_name& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "link");
    EXPECT_EQ(entries[1].name, "renamed.mod");
    // Some file systems do not give an entry's type while listing, so none is accepted as "not
    // known" beside the real kind.
    EXPECT_TRUE(entries[0].kind == file_kind::link || entries[0].kind == file_kind::none);
    EXPECT_TRUE(entries[1].kind == file_kind::regular || entries[1].kind == file_kind::none);
    const file_descriptor read = open_for_reading_in(made, "renamed.mod", error);
    EXPECT_TRUE(read.is_open());
    EXPECT_FALSE(open_for_reading_in(made, "link", error).is_open());
    EXPECT_TRUE(remove_file_in(made, "renamed.mod", error));
    entries.clear();
    EXPECT_TRUE(list_folder_at(scratch / "x", entries, error));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "y");
    EXPECT_FALSE(list_folder_at(scratch / "missing", entries, error));
    EXPECT_EQ(error, ENOENT);
}

TEST(platform_locks, are_busy_for_a_second_open_and_free_once_it_closes) {
    const scratch_folder scratch;
    put(scratch / "locked.db", "bytes");
    int error = 0;
    file_descriptor first = open_for_reading(scratch / "locked.db", false, error);
    const file_descriptor second = open_for_reading(scratch / "locked.db", false, error);
    EXPECT_EQ(lock_file(first, error), lock_result::taken);
    // Both descriptors belong to this process, so the lock must go with the open file and not with
    // the process, or the second request would be granted.
    EXPECT_EQ(lock_file(second, error), lock_result::busy);
    // The lock does not keep others from reading: this goes through a third open of the file while
    // the lock is held.
    EXPECT_EQ(bytes_of(scratch / "locked.db"), "bytes");
    first.reset();
    EXPECT_EQ(lock_file(second, error), lock_result::taken);

    folder_handle held;
    folder_handle again;
    EXPECT_EQ(lock_folder(scratch.path, held, error), lock_result::taken);
    // The added "/." spells the same folder differently, so the lock must follow the folder itself
    // and not the text of its path. A busy result leaves the handle closed.
    EXPECT_EQ(lock_folder(scratch.path + "/.", again, error), lock_result::busy);
    EXPECT_FALSE(again.is_open());
    held.close();
    EXPECT_EQ(lock_folder(scratch.path, again, error), lock_result::taken);
    EXPECT_EQ(lock_folder(scratch / "missing", held, error), lock_result::failed);
    EXPECT_EQ(error, ENOENT);
}

TEST(platform_streams, keep_bytes_in_memory_and_open_paths) {
    memory_stream memory;
    int error = 0;
    ASSERT_TRUE(open_memory_stream(memory, error));
    std::fputs("line one\nline two\n", memory.stream.get());
    std::string bytes;
    // The text may still be in the stream's buffer until it is finished, so the bytes are looked
    // at only after this call.
    EXPECT_TRUE(finish_memory_stream(memory, bytes, error));
    EXPECT_EQ(bytes, "line one\nline two\n");

    const scratch_folder scratch;
    file_stream written = open_stream(scratch / "s.txt", "wb", error);
    ASSERT_NE(written, nullptr);
    std::fputs("a\nb\n", written.get());
    EXPECT_TRUE(close_stream(written));
    EXPECT_EQ(bytes_of(scratch / "s.txt"), "a\nb\n");
    EXPECT_EQ(open_stream(scratch / "missing/s.txt", "wb", error), nullptr);
    EXPECT_EQ(error, ENOENT);
    // The descriptor is handed over to the stream, and the mode has to suit how it was opened,
    // here for reading only.
    file_stream over = stream_of(open_for_reading(scratch / "s.txt", false, error), "rb", error);
    ASSERT_NE(over, nullptr);
    EXPECT_GE(descriptor_number(over.get()), 0);
    EXPECT_EQ(std::fgetc(over.get()), 'a');
}

TEST(platform_process, names_itself_and_hands_its_arguments_on) {
    EXPECT_EQ(process_id(), static_cast<unsigned long>(getpid()));
    char first[] = "belvane-index";
    char second[] = "caf\xC3\xA9.mod";
    // Shaped as main receives it: writable strings and a null pointer after the last, which the
    // count of 2 leaves out.
    char* argv[] = {first, second, nullptr};
    EXPECT_EQ(program_arguments(2, argv), (std::vector<std::string>{"belvane-index", "caf\xC3\xA9.mod"}));
    // A path that cannot be read as a link comes back unchanged.
    EXPECT_EQ(link_target("/no/such/path"), "/no/such/path");
}

}  // namespace
