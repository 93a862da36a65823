// The player's reading: channels and songs of modules whose timing is reasoned by hand, the
// bound on modules made to loop for ever, and damaged files.
#include <gtest/gtest.h>

#include "playback/playback.hpp"
#include "tests/playback/playback_cases.hpp"
#include "tests/playback/unplayable_cases.hpp"

namespace {

playback_reading reading_of(const module_builder& module) {
    playback_reading reading;
    read_playback(module.image(), static_cast<std::int32_t>(module.bytes.size()), reading);
    return reading;
}

TEST(playback, every_module_plays_as_its_timing_says) {
    for (const playback_case& c : playback_cases()) {
        SCOPED_TRACE(c.name);
        const playback_reading reading = reading_of(c.module);
        EXPECT_EQ(reading.channels, c.channels);
        ASSERT_EQ(reading.song_count, static_cast<std::int32_t>(c.songs.size()));
        for (std::size_t s = 0; s < c.songs.size(); ++s) {
            EXPECT_EQ(reading.songs[s].start, c.songs[s].start) << "song " << s + 1;
            EXPECT_EQ(reading.songs[s].duration_ms, c.songs[s].duration_ms) << "song " << s + 1;
            EXPECT_FALSE(reading.songs[s].endless) << "song " << s + 1;
        }
    }
}

TEST(playback, loops_made_to_last_for_ever_end_at_the_bound) {
    // One position: its song is endless.
    playback_reading reading = reading_of(endless_module(1));
    EXPECT_EQ(reading.channels, 4);
    ASSERT_EQ(reading.song_count, 1);
    EXPECT_TRUE(reading.songs[0].endless);
    EXPECT_EQ(reading.songs[0].duration_ms, 0);

    // Three positions that song 1 never reaches: the songs they start find no rows left.
    reading = reading_of(endless_module(3));
    ASSERT_EQ(reading.song_count, 3);
    for (std::int32_t s = 0; s < 3; ++s) {
        EXPECT_EQ(reading.songs[s].start, s);
        EXPECT_TRUE(reading.songs[s].endless) << "song " << s + 1;
    }

}

TEST(playback, played_bytes_reach_the_end_of_the_patterns_at_the_channels_tag) {
    struct bytes_case {
        const char* name;
        module_builder module;
        std::int32_t expected;
    };
    const bytes_case cases[] = {
        {"M.K.", listed(3, {0, 2}, "M.K."), header_size_31 + 3 * pattern_bytes},
        {"8CHN", listed(1, {0}, "8CHN", 8), header_size_31 + 2 * pattern_bytes},
        {"FLT8: one pattern, two halves", listed(2, {0}, "FLT8"), header_size_31 + 2 * pattern_bytes},
        {"15 samples", module_builder::with_15_samples(1).song(1, 0, {1}), header_size_15 + 2 * pattern_bytes},
        {"a tag no player knows", listed(1, {5}, "MXYZ"), header_size_31},
    };
    for (const bytes_case& c : cases) {
        EXPECT_EQ(played_bytes(c.module.image()), c.expected) << c.name;
    }
}

TEST(playback, every_prefix_of_a_module_is_read_without_fault) {
    // Each cut keeps the channels the tag gives once the tag is in; a cut that leaves the
    // file shorter than its patterns plays what is left.
    for (const char* name : {"8 channels", "three songs", "15 samples", "FLT8, two halves"}) {
        for (const playback_case& c : playback_cases()) {
            if (c.name != name) continue;
            for (std::size_t length = 0; length <= c.module.bytes.size(); length += 7) {
                module_builder cut = c.module;
                cut.bytes.resize(length);
                const playback_reading reading = reading_of(cut);
                if (c.module.head_size == header_size_31 && length >= header_size_31) {
                    EXPECT_EQ(reading.channels, c.channels) << name << " cut at " << length;
                }
                EXPECT_LE(reading.song_count, max_songs);
            }
        }
    }
}

// What no player plays has its layout and no songs; what one plays has its songs, however
// much of it is missing or garbage.
TEST(playback, a_module_no_player_plays_has_no_songs) {
    for (const unplayable_case& c : unplayable_cases()) {
        SCOPED_TRACE(c.name);
        const playback_reading reading = reading_of(c.module);
        EXPECT_EQ(reading.channels, c.channels);
        EXPECT_EQ(player_plays(reading), c.played);
        EXPECT_EQ(reading.song_count > 0, c.played);
        // A reason exactly where a known tag's module is not played.
        EXPECT_EQ(reading.unplayable[0] != 0, c.channels > 0 && !c.played) << reading.unplayable;
        // The layout stays for the identities and the figures.
        if (c.channels > 0) {
            EXPECT_GT(reading.sample_data, reading.header_size);
        }
    }
}

// The verdict reads the header and the file's length only: an image that holds no more than
// the header gives the same.
TEST(playback, the_verdict_does_not_depend_on_the_image_held) {
    for (const unplayable_case& c : unplayable_cases()) {
        if (c.module.head_size != header_size_31) continue;
        playback_reading whole;
        read_playback(c.module.image(), static_cast<std::int32_t>(c.module.bytes.size()), whole);
        playback_reading header;
        read_playback(image_of(c.module.bytes.data(), std::min<std::size_t>(c.module.bytes.size(), header_size_31)),
                      static_cast<std::int32_t>(c.module.bytes.size()), header);
        EXPECT_STREQ(header.unplayable, whole.unplayable) << c.name;
    }
}

}  // namespace
