// The owners of descriptors, streams and listings, and the replacement file that removes its
// temporary file when it goes unfinished.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "common/file_handles.hpp"
#include "common/file_replacement.hpp"

namespace {

// Ownership is checked by asking the kernel rather than the wrappers: raw descriptor numbers are
// kept aside and probed with fcntl's F_GETFD, which fails on a number that is not open. Inner
// blocks end the owners' lives before the last checks, so what the destructors did can be seen
// from outside. The replacement test runs a table of endings the same way and then looks at the
// disk, where a temporary file and the final one tell how each ending went.
bool is_open(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

struct scratch_folder {
    std::filesystem::path path;
    scratch_folder() {
        char pattern[] = "/tmp/belvane-handles-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~scratch_folder() { std::filesystem::remove_all(path); }
};

TEST(file_descriptor, closes_once_whoever_holds_it_last) {
    const int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        belvane::file_descriptor first(raw);
        belvane::file_descriptor second(std::move(first));
        EXPECT_FALSE(first.is_open());
        EXPECT_EQ(second.get(), raw);
        belvane::file_descriptor third;
        third = std::move(second);
        // Still open after two moves, so neither giving the descriptor up nor taking it over
        // closed it; only third is left to do so when the block ends.
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));
}

TEST(file_descriptor, reset_and_release_hand_the_old_one_on_as_they_say) {
    const int kept = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int replaced = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    ASSERT_GE(replaced, 0);
    {
        belvane::file_descriptor owner(replaced);
        // reset closes the descriptor held before and keeps the new one, while release below gives
        // it up unclosed, so the destructor at the block's end has nothing to close and kept stays
        // open.
        owner.reset(kept);
        EXPECT_FALSE(is_open(replaced));
        EXPECT_EQ(owner.release(), kept);
    }
    EXPECT_TRUE(is_open(kept));
    belvane::file_descriptor last(kept);
    EXPECT_TRUE(last.close());
    EXPECT_FALSE(is_open(kept));
    EXPECT_TRUE(last.close());  // nothing held: nothing to fail
}

TEST(file_descriptor, a_listing_owns_the_descriptor_it_lists_or_closes_it) {
    const int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    {
        const belvane::folder_stream listing = belvane::folder_stream_of(belvane::file_descriptor(folder));
        ASSERT_NE(listing, nullptr);
        // The same number shows that the stream stands on the descriptor handed in, not on a
        // duplicate or a second open of the folder.
        EXPECT_EQ(dirfd(listing.get()), folder);
    }
    EXPECT_FALSE(is_open(folder));
    // A descriptor that is no folder's: refused, and closed all the same.
    const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    EXPECT_EQ(belvane::folder_stream_of(belvane::file_descriptor(file)), nullptr);
    EXPECT_FALSE(is_open(file));
}

TEST(file_stream, close_stream_tells_a_failed_write) {
    belvane::file_stream full(std::fopen("/dev/full", "wb"));
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    // /dev/full can be opened, but writes to it fail with ENOSPC. So short a text normally waits
    // in the stdio buffer, so the failure shows only when closing flushes it, and a caller who
    // ignores the result of the close would miss it.
    std::fputs("bytes that cannot land", full.get());
    EXPECT_FALSE(belvane::close_stream(full));
    // The pointer is emptied even when the close fails, so the stream is not closed a second time
    // by its owner.
    EXPECT_EQ(full, nullptr);
    belvane::file_stream none;
    EXPECT_TRUE(belvane::close_stream(none));
}

// How a replacement file can end, and what is on the disk after its owner went.
TEST(replacement_file, only_one_that_goes_unfinished_takes_its_temporary_file_with_it) {
    struct ending {
        const char* what;
        std::function<void(belvane::replacement_file&, const std::string&)> end;
        bool temporary_stays;
        bool final_written;
    };
    const ending endings[] = {
        {"left open", [](belvane::replacement_file&, const std::string&) {}, false, false},
        {"closed to be kept",
         [](belvane::replacement_file& file, const std::string&) {
             std::string reason;
             EXPECT_TRUE(belvane::close_replacement(file, reason)) << reason;
         },
         true, false},
        {"committed",
         [](belvane::replacement_file& file, const std::string& final_path) {
             EXPECT_EQ(belvane::commit_replacement(file, final_path).status,
                       belvane::replacement_status::replaced);
         },
         false, true},
        {"discarded",
         [](belvane::replacement_file& file, const std::string&) { belvane::discard_replacement(file); },
         false, false},
    };
    for (const ending& e : endings) {
        SCOPED_TRACE(e.what);
        // A new folder for each ending: a temporary file that one ending leaves behind cannot be
        // met by the next.
        scratch_folder folder;
        const std::string final_path = (folder.path / "out.jsonl").string();
        // The unnamed stream is closed at the end of this statement, so the old content is on the
        // disk before the replacement begins.
        std::ofstream(final_path) << "before\n";
        std::string temporary;
        {
            belvane::replacement_file file;
            ASSERT_TRUE(belvane::open_replacement(final_path, file));
            // Copied while the owner lives, because the check for the file comes after the block
            // has destroyed it.
            temporary = file.temporary_path;
            std::fputs("after\n", file.stream);
            e.end(file, final_path);
        }
        EXPECT_EQ(std::filesystem::exists(temporary), e.temporary_stays);
        std::ifstream final_file(final_path);
        std::string line;
        std::getline(final_file, line);
        EXPECT_EQ(line, e.final_written ? "after" : "before");
    }
}

}  // namespace
