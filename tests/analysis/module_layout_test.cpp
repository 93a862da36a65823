// The analysis in a player's layout: the tag's channels, all 31 samples of a tag the report
// reads as 15 samples, FLT8's joined pairs, and exactly the report's figures wherever the
// player reads the file as the report does.
#include <gtest/gtest.h>

#include "tests/fixtures.hpp"
#include "tests/module_builder.hpp"
#include "analysis/module_layout.hpp"

namespace {

constexpr std::int32_t period_c3 = 856;
constexpr std::int32_t command_volume = 12;

played_layout layout_from_tag(const module_builder& module) {
    const layout_tag_reading tag = read_layout_tag(module.image());
    if (tag.channels == 0) return {header_size_15, 4, false};
    return {header_size_31, tag.channels, tag.flt8};
}

module_analysis played(const module_builder& module) {
    module_analysis analysis;
    analyse_played_module(analysis, module.image(), static_cast<std::int32_t>(module.bytes.size()),
                          layout_from_tag(module));
    return analysis;
}

void expect_same_analysis(const module_analysis& a, const module_analysis& b) {
    EXPECT_EQ(a.song.title, b.song.title);
    EXPECT_EQ(a.song.song_length, b.song.song_length);
    EXPECT_EQ(a.song.restart_byte, b.song.restart_byte);
    EXPECT_EQ(a.song.pattern_list, b.song.pattern_list);
    for (std::int32_t s = 0; s < max_samples; ++s) {
        EXPECT_EQ(a.samples[s].name, b.samples[s].name) << s;
        EXPECT_EQ(a.samples[s].size, b.samples[s].size) << s;
        EXPECT_EQ(a.samples[s].volume, b.samples[s].volume) << s;
        EXPECT_EQ(a.samples[s].finetune, b.samples[s].finetune) << s;
        EXPECT_EQ(a.samples[s].loop_start, b.samples[s].loop_start) << s;
        EXPECT_EQ(a.samples[s].loop_size, b.samples[s].loop_size) << s;
    }
    EXPECT_EQ(a.summary.file_length, b.summary.file_length);
    EXPECT_EQ(a.summary.sample_bytes, b.summary.sample_bytes);
    EXPECT_EQ(a.summary.head_size, b.summary.head_size);
    EXPECT_EQ(a.summary.length_offset, b.summary.length_offset);
    EXPECT_EQ(a.summary.stored_patterns, b.summary.stored_patterns);
    EXPECT_EQ(a.summary.beside_count, b.summary.beside_count);
    EXPECT_EQ(a.summary.unused_count, b.summary.unused_count);
    EXPECT_EQ(a.summary.unused_list, b.summary.unused_list);
    EXPECT_EQ(header_and_pattern_bytes(a.summary), header_and_pattern_bytes(b.summary));
    EXPECT_EQ(a.counters.slot, b.counters.slot);
}

TEST(played_layout, reads_the_tags_as_players_do) {
    const std::pair<const char*, std::int32_t> tags[] = {
        {"M.K.", 4}, {"M!K!", 4}, {"M&K!", 4}, {"FLT4", 4}, {"FLT8", 8}, {"EXO6", 6}, {"2CHN", 2},
        {"6CHN", 6}, {"8CHN", 8}, {"10CH", 10}, {"32CH", 32}, {"99CN", 99}, {"CD81", 8}, {"OCTA", 8},
        {"TDZ3", 3}, {"FA06", 6}, {"M.K!", 0}, {"0CHN", 0}, {"FA09", 0}, {"XYZW", 0},
    };
    for (const auto& [tag, channels] : tags) {
        EXPECT_EQ(read_layout_tag(module_builder::with_31_samples(0).text(layout_tag_offset, tag, 4).image()).channels,
                  channels)
            << tag;
    }
}

// Wherever the player's layout is the report's (an M tag on 4 channels, or the 15-sample
// layout), the figures are the report's own, on every module the tests build.
TEST(played_layout, gives_the_reports_figures_where_it_reads_as_the_report_does) {
    std::vector<module_builder> modules;
    for (const named_module& fixture : named_fixtures()) modules.push_back(fixture.module);
    modules.push_back(module_builder::with_15_samples(2).song(2, 0, {0, 1}).cell(1, 255, 3, period_c3, 0xC, 9));
    for (const module_builder& module : modules) {
        const module_image image = module.image();
        const played_layout layout{detect_header_size(image), 4, false};
        ASSERT_TRUE(read_as_the_report_reads(layout, image));
        module_analysis played_analysis;
        analyse_played_module(played_analysis, image, image.length, layout);
        expect_same_analysis(played_analysis, analyse(module));
    }
}

TEST(played_layout, counts_every_channel_and_all_31_samples_of_a_6chn_module) {
    // Two 6-channel patterns; the last cell of pattern 1 (row 63, channel 5) plays sample 20,
    // which only the 31-sample table has.
    module_builder module = module_builder::with_channels("6CHN", 6, 2).song(2, 0, {0, 1});
    module.sample(20, "twenty", 100, 0, 64, 0, 1);
    const std::int32_t last_cell = header_size_31 + (2 * 64 * 6 - 1) * cell_bytes;
    module.byte(last_cell, 0x10 | (period_c3 >> 8)).byte(last_cell + 1, period_c3 & 0xFF);
    module.byte(last_cell + 2, 0x40 | command_volume).byte(last_cell + 3, 0x20);
    module.resize(module.bytes.size() + 200);  // sample 20's 200 bytes

    const module_image image = module.image();
    EXPECT_FALSE(read_as_the_report_reads(layout_from_tag(module), image));
    const module_analysis a = played(module);
    EXPECT_EQ(a.summary.head_size, header_size_31);
    EXPECT_EQ(sample_count(a.summary), 31);
    EXPECT_STREQ(a.samples[19].name.data(), "twenty");
    EXPECT_EQ(a.summary.sample_bytes, 200);
    EXPECT_EQ(a.song.song_length, 2);
    EXPECT_EQ(a.summary.stored_patterns, 2);
    // 1084 + 2 patterns of 64 rows of 6 cells of 4 bytes; then the 200 sample bytes.
    EXPECT_EQ(header_and_pattern_bytes(a.summary), 1084 + 2 * 64 * 6 * 4);
    EXPECT_EQ(header_and_pattern_bytes(a.summary) + a.summary.sample_bytes, a.summary.file_length);
    EXPECT_EQ(a.counters.slot[command_volume], 1);
    EXPECT_EQ(a.counters.slot[slot_sample_base + 20], 1);
    EXPECT_EQ(a.counters.slot[slot_no_note + 1], 1);             // C-3
    EXPECT_EQ(a.counters.slot[slot_no_note], 2 * 64 * 6 - 1);    // every other cell
    // The report reads the same file as a 15-sample module of 4 channels.
    EXPECT_EQ(analyse(module).summary.head_size, header_size_15);
}

TEST(played_layout, joins_the_halves_of_flt8_into_patterns_of_8_channels) {
    // Entries 0 and 2 name the pairs (0, 1) and (2, 3) of stored 4-channel halves. The last
    // cell of half 3 is channel 7 of row 63 of the second joined pattern.
    module_builder module = module_builder::with_31_samples(4).text(layout_tag_offset, "FLT8", 4);
    module.song(2, 0, {0, 2});
    module.raw_cell(3, 255, 0, 0, 0x0C, 0x30);
    const module_analysis a = played(module);
    EXPECT_EQ(a.song.pattern_list[0], 0);
    EXPECT_EQ(a.song.pattern_list[1], 1);
    EXPECT_EQ(a.summary.stored_patterns, 2);
    EXPECT_EQ(a.summary.unused_count, 0);
    EXPECT_EQ(header_and_pattern_bytes(a.summary), 1084 + 4 * 1024);
    EXPECT_EQ(a.counters.slot[command_volume], 1);
    EXPECT_EQ(a.counters.slot[slot_no_note], 4 * 256);
}

TEST(played_layout, reads_flt4_in_the_31_sample_layout_the_report_does_not) {
    module_builder module = module_builder::with_31_samples(1).text(layout_tag_offset, "FLT4", 4).song(1, 0, {0});
    module.sample(31, "last", 2, 0, 64, 0, 1).resize(module.bytes.size() + 4);
    const module_analysis a = played(module);
    EXPECT_EQ(sample_count(a.summary), 31);
    EXPECT_STREQ(a.samples[30].name.data(), "last");
    EXPECT_EQ(a.song.song_length, 1);
    EXPECT_EQ(header_and_pattern_bytes(a.summary) + a.summary.sample_bytes, a.summary.file_length);
    EXPECT_EQ(sample_count(analyse(module).summary), 15);
}

}  // namespace
