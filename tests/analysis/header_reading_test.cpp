// Layout detection and the header fields: title, song bytes, pattern list, sample headers.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/module_builder.hpp"

namespace {

// Checks how raw module bytes become header fields, and how much of a file is loaded for that.
// Most tests compose an image with module_builder, run the whole analysis and compare the result
// with values worked out by hand. The parameterised cases call detect_header_size alone, each with
// its own file length and deciding byte. The load_file tests at the end go through real temporary
// files and compare the loaded bytes with those written.
struct layout_case {
    const char* what;
    std::size_t length;
    int byte_1080;  // -1: the file ends before offset 1080
    std::int32_t head_size;
};

class layout_detection : public testing::TestWithParam<layout_case> {};

TEST_P(layout_detection, only_the_byte_at_1080_decides) {
    const layout_case& c = GetParam();
    module_builder m;
    m.resize(c.length);
    // With -1 nothing is written, because a file of 1080 bytes ends at offset 1079 and has no
    // deciding byte.
    if (c.byte_1080 >= 0) m.byte(layout_tag_offset, static_cast<std::uint8_t>(c.byte_1080));
    EXPECT_EQ(detect_header_size(m.image()), c.head_size) << c.what;
}

// An M as the last byte of a 1081-byte file still gives 1084, so the result can be larger than the
// file. Anything but a capital M, and a missing byte, gives 600.
INSTANTIATE_TEST_SUITE_P(
    cases, layout_detection,
    testing::Values(layout_case{"M of M.K.", 1084, 'M', 1084},
                    layout_case{"M, then the file ends", 1081, 'M', 1084},
                    layout_case{"lower-case m", 1084, 'm', 600},
                    layout_case{"F of FLT4", 1084, 'F', 600},
                    layout_case{"digit of 8CHN", 1084, '8', 600},
                    layout_case{"zero", 1084, 0, 600},
                    layout_case{"file of 1080 bytes", 1080, -1, 600},
                    layout_case{"empty file", 0, -1, 600}));

TEST(layout_detection, tags_alike_but_for_their_first_letter_read_alike) {
    module_builder a = module_builder::with_31_samples(1);
    // The copy is taken before the title and song are set, so both modules need the same calls
    // below; the tag is then their one intended difference.
    module_builder b = a;
    b.text(layout_tag_offset, "M!K!", 4);
    a.title("same").song(1, 0, {0});
    b.title("same").song(1, 0, {0});
    const module_analysis ra = analyse(a);
    const module_analysis rb = analyse(b);
    EXPECT_EQ(ra.summary.head_size, 1084);
    EXPECT_EQ(rb.summary.head_size, 1084);
    EXPECT_STREQ(ra.song.title.data(), rb.song.title.data());
    EXPECT_EQ(ra.counters.slot, rb.counters.slot);
}

TEST(header_reading, the_layout_moves_the_song_bytes_and_sets_the_sample_count) {
    // The same bytes at 470 and at 950: each layout reads only its own.
    module_builder m = module_builder::with_31_samples(1);
    // The song bytes follow the sample headers: 20 + 15 * 30 = 470 and 20 + 31 * 30 = 950. The
    // restart byte comes next, and the pattern list starts two bytes after the length, at 472 or
    // 952.
    m.byte(470, 7).byte(471, 9).byte(472, 3).byte(950, 2).byte(951, 5).byte(952, 1);
    // The size word sits after the 22-byte name in each 30-byte sample header. It counts two-byte
    // units, so these are 200 and 2000 bytes: 2200 with both samples, 200 when the table ends at
    // sample 15.
    m.word(20 + 30 * 14 + 22, 100).word(20 + 30 * 15 + 22, 1000);  // samples 15 and 16

    module_analysis r31 = analyse(m);
    EXPECT_EQ(r31.summary.length_offset, 950);
    EXPECT_EQ(r31.song.song_length, 2);
    EXPECT_EQ(r31.song.restart_byte, 5);
    EXPECT_EQ(r31.song.pattern_list[0], 1);
    EXPECT_EQ(sample_count(r31.summary), 31);
    EXPECT_EQ(r31.summary.sample_bytes, 2200);

    // Changing this one byte moves the same image to the 15-sample layout; the bytes that were
    // ignored above are now the ones read.
    m.byte(layout_tag_offset, 'N');
    module_analysis r15 = analyse(m);
    EXPECT_EQ(r15.summary.head_size, 600);
    EXPECT_EQ(r15.summary.length_offset, 470);
    EXPECT_EQ(r15.song.song_length, 7);
    EXPECT_EQ(r15.song.restart_byte, 9);
    EXPECT_EQ(r15.song.pattern_list[0], 3);
    EXPECT_EQ(sample_count(r15.summary), 15);
    EXPECT_EQ(r15.summary.sample_bytes, 200) << "sample 16 is not part of a 15-sample module";
}

TEST(header_reading, a_15_sample_module_with_M_in_its_first_pattern_reads_as_31_samples) {
    module_builder m = module_builder::with_15_samples(1);
    // In the 15-sample layout offset 1080 lies in pattern data: 480 bytes after the header, the
    // first byte of cell 120. 0x4D there is the letter M, and the detection looks at nothing else
    // that could tell the two apart.
    m.song(1, 0, {0}).byte(layout_tag_offset, 0x4D);
    const module_analysis r = analyse(m);
    EXPECT_EQ(r.summary.head_size, 1084);
    EXPECT_EQ(r.summary.length_offset, 950);
}

TEST(header_reading, text_fields_end_at_a_zero_byte_or_at_their_length) {
    module_builder m = module_builder::with_31_samples(1);
    m.title("ABCDEFGHIJKLMNOPQRST");                      // 20 bytes, no zero
    m.sample(1, "abcdefghijklmnopqrstuv", 1, 0, 0, 0, 0);  // 22 bytes, no zero
    // Sample 2's header starts at 50. Its name has the zero at index 2 and the further text from
    // index 3, with 19 bytes left of the field's 22.
    m.text(20 + 30, "ab", 22).text(20 + 30 + 3, "hidden", 19);  // "ab", zero, more text
    const module_analysis r = analyse(m);
    EXPECT_STREQ(r.song.title.data(), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_STREQ(r.samples[0].name.data(), "abcdefghijklmnopqrstuv");
    EXPECT_STREQ(r.samples[1].name.data(), "ab");
    // A string comparison stops at the first zero, so the bytes behind it need a check of their
    // own.
    for (std::size_t i = 3; i < r.samples[1].name.size(); ++i) {
        EXPECT_EQ(r.samples[1].name[i], 0) << "the field after the zero byte is cleared";
    }
}

TEST(header_reading, song_bytes_and_list_entries_are_signed) {
    module_builder m = module_builder::with_31_samples(1);
    // Bytes from 0x80 up read as negative: 0x80 is -128 and 0xFF is -1. Code that uses the length
    // as a loop bound or an entry as a pattern number has to allow for this.
    m.song(0x80, 0xFF, {0x7F, 0x80, 0xFF, 0x01});
    const module_analysis r = analyse(m);
    EXPECT_EQ(r.song.song_length, -128);
    EXPECT_EQ(r.song.restart_byte, -1);
    EXPECT_EQ(r.song.pattern_list[0], 127);
    EXPECT_EQ(r.song.pattern_list[1], -128);
    EXPECT_EQ(r.song.pattern_list[2], -1);
    EXPECT_EQ(r.song.pattern_list[3], 1);
}

// The whole byte takes part, not just its low four bits: 9 gives 9 - 16 = -7, 0x20 gives 32 - 16 =
// 16 and 0xFF gives 239. The value 8 stays positive.
TEST(header_reading, finetune_keeps_0_to_8_and_takes_16_from_the_rest) {
    const std::vector<std::pair<std::uint8_t, std::int32_t>> cases = {
        {0, 0}, {7, 7}, {8, 8}, {9, -7}, {15, -1}, {0x20, 16}, {0xFF, 239}};
    module_builder m = module_builder::with_31_samples(1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        m.sample(static_cast<std::int32_t>(i) + 1, "", 0, cases[i].first, 0, 0, 0);
    }
    const module_analysis r = analyse(m);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(r.samples[i].finetune, cases[i].second) << "byte " << int{cases[i].first};
    }
}

TEST(header_reading, words_are_big_endian_unsigned_and_count_two_bytes) {
    module_builder m = module_builder::with_31_samples(1);
    // After the name come size, finetune, volume, loop start and loop size. The largest size is
    // 65535 * 2 = 131070, which needs more than 16 bits, and volume 0xFF is reported as 255
    // without a limit.
    m.sample(1, "", 0xFFFF, 0, 0xFF, 0x8001, 0x1234);
    m.sample(31, "", 0x8000, 0, 64, 0, 1);
    const module_analysis r = analyse(m);
    EXPECT_EQ(r.samples[0].size, 131070);
    EXPECT_EQ(r.samples[0].volume, 255);
    EXPECT_EQ(r.samples[0].loop_start, 0x8001 * 2);
    EXPECT_EQ(r.samples[0].loop_size, 0x1234 * 2);
    EXPECT_EQ(r.samples[30].size, 65536);
    EXPECT_EQ(r.samples[30].loop_size, 2);
    EXPECT_EQ(r.summary.sample_bytes, 131070 + 65536);
}

TEST(header_reading, a_file_shorter_than_its_header_reads_zero_past_its_end) {
    // 960 bytes: title, samples, song length and the first list entries, then nothing.
    module_builder m;
    m.head_size = header_size_15;
    m.resize(960).title("short").sample(1, "kept", 2, 0, 64, 0, 1);
    m.byte(470, 4).byte(472, 1);
    const module_analysis r = analyse(m);
    EXPECT_EQ(r.summary.head_size, 600);
    EXPECT_STREQ(r.song.title.data(), "short");
    EXPECT_STREQ(r.samples[0].name.data(), "kept");
    EXPECT_EQ(r.song.song_length, 4);
    // Entry 0 holds pattern 1, so two patterns count as stored even though the file ends inside
    // the first one, which would run to 600 + 1024 = 1624. The figure comes from the list, not
    // from the file length.
    EXPECT_EQ(r.summary.stored_patterns, 2);

    // 1081 bytes keep the M at 1080 as the last byte, so the 31-sample layout is chosen, while the
    // first cell would begin at 1084.
    const module_builder header_only = module_builder::with_31_samples(0).resize(1081);
    const module_analysis cut = analyse(header_only);
    EXPECT_EQ(cut.summary.head_size, 1084);
    EXPECT_EQ(cut.counters.slot, counter_table{}.slot) << "no cell lies inside the file";
}

TEST(header_reading, an_empty_file_gives_an_empty_15_sample_module) {
    const module_analysis r = analyse(module_builder{});
    EXPECT_EQ(r.summary.head_size, 600);
    EXPECT_STREQ(r.song.title.data(), "");
    EXPECT_EQ(r.song.song_length, 0);
    EXPECT_EQ(r.summary.sample_bytes, 0);
    // A list of zeros names pattern 0, so one pattern is stored even here; with no bytes to scan,
    // the counters still stay at zero.
    EXPECT_EQ(r.summary.stored_patterns, 1);
    EXPECT_EQ(r.counters.slot, counter_table{}.slot);
}

}  // namespace

namespace {

// The caller owns the stream and must close it, and must check for null, which std::tmpfile
// returns on failure. After a write the position is behind the last byte.
std::FILE* file_holding(const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::tmpfile();
    if (file != nullptr && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    return file;
}

TEST(load_file, loads_the_header_and_the_stored_patterns_only) {
    // The expected length is the header plus the stored patterns, cut at the end of the file. One
    // pattern gives 1084 + 1024 = 2108, and a list naming pattern 127 gives 1084 + 128 * 1024 =
    // 132156, one less than the 132157-byte case.
    const struct {
        const char* what;
        module_builder module;
        std::size_t file_length;
        std::int32_t loaded;
    } cases[] = {
        {"empty file", module_builder{}, 0, 0},
        {"shorter than a header", module_builder{}, 500, 500},
        {"header only", module_builder::with_31_samples(0), 1084, 1084},
        {"one pattern, long sample data", module_builder::with_31_samples(1), 400000, 2108},
        {"pattern 127, long sample data",
         module_builder::with_31_samples(1).song(1, 0, {127}), 400000, analysable_bytes},
        {"pattern 127, one byte more than addressable",
         module_builder::with_31_samples(1).song(1, 0, {127}), 132157, analysable_bytes},
        {"pattern 127, file cut short", module_builder::with_31_samples(1).song(1, 0, {127}),
         100000, 100000},
        {"15 samples, 4 patterns", module_builder::with_15_samples(1).song(1, 0, {3}), 400000,
         600 + 4 * 1024},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes = c.module.bytes;
        // Sample data that no analysis reads; filler where the module is shorter.
        for (std::size_t i = bytes.size(); i < c.file_length; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
        bytes.resize(c.file_length);
        std::FILE* file = file_holding(bytes);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(get_file_size(file), static_cast<std::int64_t>(c.file_length)) << c.what;
        module_image image;
        EXPECT_EQ(load_file(file, static_cast<std::int32_t>(c.file_length), image), load_status::loaded);
        std::fclose(file);
        // This has to stop the test on a mismatch, because the comparison below reads c.loaded
        // bytes from the image and would run past a shorter buffer. The file is already closed by
        // then.
        ASSERT_EQ(image.length, c.loaded) << c.what;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + c.loaded, image.bytes.get())) << c.what;
    }
}

TEST(load_file, a_file_shorter_than_its_size_is_a_short_read) {
    std::FILE* file = file_holding(std::vector<std::uint8_t>(100, 1));
    ASSERT_NE(file, nullptr);
    module_image image;
    // The caller promises 200 bytes and the file has 100. The image length stays 0, so a failed
    // load does not pass for a short module.
    EXPECT_EQ(load_file(file, 200, image), load_status::short_read);
    EXPECT_EQ(image.length, 0);
    std::fclose(file);
}

}  // namespace
