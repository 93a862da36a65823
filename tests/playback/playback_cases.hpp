// Small modules with what a player makes of them, each duration reasoned from the timing:
// at 125 BPM a tick is 2.5 / 125 s = 20 ms (960 samples at 48 kHz), so at speed 6 a row is
// 120 ms and a 64-row pattern 7,680 ms.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/module_builder.hpp"

struct expected_song {
    std::int32_t start;
    std::int64_t duration_ms;
};

struct playback_case {
    std::string name;
    module_builder module;
    std::int32_t channels;
    std::vector<expected_song> songs;
};

// A module of `patterns` 4-channel patterns tagged M!K!, which no player second-guesses, the
// list given, and one sample so that every player takes it for music.
inline module_builder listed(std::int32_t patterns, const std::vector<std::uint8_t>& list,
                             const char* tag = "M!K!", std::int32_t channels = 4) {
    module_builder m = module_builder::with_channels(tag, channels, patterns);
    m.sample(1, "tone", 16, 0, 64, 0, 1);
    m.song(static_cast<std::uint8_t>(list.size()), 0, list);
    m.resize(m.bytes.size() + 32);
    return m;
}

constexpr std::int32_t speed = 0xF, jump = 0xB, pattern_break = 0xD, extended = 0xE;

inline std::vector<playback_case> playback_cases() {
    std::vector<playback_case> cases;
    const auto add = [&](const char* name, const module_builder& m, std::int32_t channels,
                         std::vector<expected_song> songs) {
        cases.push_back({name, m, channels, std::move(songs)});
    };

    add("one empty pattern", listed(1, {0}), 4, {{0, 7680}});
    // 64 rows of 3 ticks of 20 ms.
    add("speed 3", listed(1, {0}).effect(0, 0, 0, speed, 3), 4, {{0, 3840}});
    // 150 BPM: a tick is 800 samples, a row 4,800 samples (100 ms).
    add("150 BPM", listed(1, {0}).effect(0, 0, 0, speed, 150), 4, {{0, 6400}});
    // 33 BPM: a tick is 120,000 / 33 = 3,636.36 samples, cut to 3,636; 64 x 6 x 3,636 samples
    // are 1,396,224, 29,088 ms (29,091 uncut).
    add("33 BPM, ticks cut to whole samples", listed(1, {0}).effect(0, 0, 0, speed, 33), 4,
        {{0, 29088}});
    add("F00 changes nothing", listed(1, {0}).effect(0, 0, 0, speed, 0), 4, {{0, 7680}});
    // Pattern 0, then row 0 of pattern 1 jumps back to row 0 of position 0, played already.
    add("a jump back ends the song", listed(2, {0, 1}).effect(1, 0, 0, jump, 0), 4, {{0, 7800}});
    // Rows 0 to 15, then rows 32 to 63 of the next pattern: 0x32 reads as decimal 32.
    add("a break into the next pattern", listed(2, {0, 1}).effect(0, 15, 2, pattern_break, 0x32), 4,
        {{0, 5760}});
    // Rows 0 to 9, then rows 10 to 63 of position 2: 64 rows. Position 1 starts song 2, which
    // plays its 64 rows and rows 0 to 9 of position 2 before it meets row 10, played already.
    add("a jump and a break on one row",
        listed(3, {0, 1, 2}).effect(0, 9, 0, jump, 2).effect(0, 9, 1, pattern_break, 0x10), 4,
        {{0, 7680}, {1, 8880}});
    // Rows 0 to 3 three times, then rows 4 to 63: 72 rows.
    add("a pattern loop", listed(1, {0}).effect(0, 0, 1, extended, 0x60).effect(0, 3, 1, extended, 0x62),
        4, {{0, 8640}});
    // Row 0 lasts 3 x 6 ticks: 360 ms, then 63 rows of 120 ms.
    add("a row delay", listed(1, {0}).effect(0, 0, 3, extended, 0xE2), 4, {{0, 7920}});
    // Rows 0 to 3, rows 1 to 3 again (an EEx row loops back to the row after E60, even with
    // EE0, which delays nothing), then rows 4 to 63: 67 rows.
    add("a pattern loop on a row with EE0",
        listed(1, {0}).effect(0, 0, 0, extended, 0x60).effect(0, 3, 0, extended, 0x61).effect(0, 3, 1, extended, 0xE0),
        4, {{0, 8040}});
    // Row 0 lasts 2 x 6 ticks; its break to row 63 lands one row on, past the end of
    // position 1, so position 2 plays next and position 1 starts no song of its own.
    add("a delayed break to row 63",
        listed(3, {0, 1, 2}).effect(0, 0, 0, pattern_break, 0x63).effect(0, 0, 1, extended, 0xE1), 4,
        {{0, 7920}});
    // Rows 0 to 5, then row 5 of position 0 again (past the list's end, back to its start).
    add("a break to the row it is on", listed(1, {0}).effect(0, 5, 0, pattern_break, 0x05), 4,
        {{0, 720}});
    add("jumps back and forth",
        listed(2, {0, 1}).effect(0, 0, 0, jump, 1).effect(1, 0, 0, jump, 0), 4, {{0, 240}});
    add("two songs", listed(2, {0, 1}).effect(0, 63, 0, jump, 0), 4, {{0, 7680}, {1, 7680}});
    add("three songs",
        listed(3, {0, 1, 2})
            .effect(0, 63, 0, jump, 0)
            .effect(1, 63, 0, jump, 1)
            .effect(2, 0, 0, speed, 3)
            .effect(2, 63, 0, jump, 2),
        4, {{0, 7680}, {1, 7680}, {2, 3840}});
    // Positions 0 and 1, then the restart byte's position 1, played already.
    add("the restart byte", listed(2, {0, 1}).byte(951, 1), 4, {{0, 15360}});
    // Length 0: up to the last non-zero entry, positions 0 and 1.
    add("song length 0", listed(2, {0, 1}).byte(950, 0), 4, {{0, 15360}});
    add("6 channels", listed(1, {0}, "6CHN", 6).effect(0, 0, 5, speed, 3), 6, {{0, 3840}});
    // Speed 3 from the last channel, a break on row 31: 32 rows of 60 ms.
    add("8 channels",
        listed(1, {0}, "8CHN", 8).effect(0, 0, 7, speed, 3).effect(0, 31, 6, pattern_break, 0), 8,
        {{0, 1920}});
    // Stored patterns 0 and 1 are the two halves of pattern 0; channel 4 is channel 0 of the
    // second half.
    add("FLT8, two halves", listed(2, {0}, "FLT8").effect(1, 0, 0, speed, 3), 8, {{0, 3840}});
    // Startrekker's speeds end at 31: 64 rows of 31 ticks.
    add("FLT4, F40 sets speed 31", listed(1, {0}, "FLT4").effect(0, 0, 0, speed, 0x40), 4,
        {{0, 39680}});
    // NoiseTracker's breaks have no row: rows 0 to 15, then all of pattern 1.
    add("M.K. as NoiseTracker wrote it",
        listed(2, {0, 1}, "M.K.").effect(0, 15, 0, pattern_break, 0x32), 4, {{0, 9600}});
    // An M.K. file exactly as long as one 8-channel pattern and its samples make it, restart
    // byte 0, every sample at volume 64 without finetune: 8 channels, and the speed 3 of
    // channel 7 on row 0 plays from row 0.
    add("M.K. saved with 8-channel patterns", listed(1, {0}, "M.K.", 8).effect(0, 0, 7, speed, 3), 8,
        {{0, 3840}});
    // The same with a sample at volume 32 is a 4-channel module of two stored patterns: that
    // cell is channel 3 of row 1, so row 0 plays at speed 6, rows 1 to 63 at speed 3.
    add("the same at volume 32",
        listed(1, {0}, "M.K.", 8).effect(0, 0, 7, speed, 3).byte(first_sample_offset + 25, 32), 4,
        {{0, 3900}});
    {
        module_builder m = listed(2, {0, 1}).effect(0, 0, 0, speed, 3).effect(1, 40, 0, speed, 1);
        // The file ends halfway through pattern 1: its rows from 32 on, with the speed 1 of row
        // 40, are missing and play empty, so both patterns play at speed 3.
        m.resize(header_size_31 + pattern_bytes + pattern_bytes / 2);
        add("a 31-sample module cut short", m, 4, {{0, 7680}});
    }
    {
        module_builder m = module_builder::with_15_samples(1);
        m.title("fifteen").sample(1, "st-01:tone", 16, 0, 64, 0, 1).song(1, 0, {0});
        m.resize(m.bytes.size() + 32);
        add("15 samples", m, 4, {{0, 7680}});
    }
    {
        // A SoundTracker player loads whole patterns only: pattern 1, cut short, plays empty,
        // at speed 6, so its speed 3 never plays.
        module_builder m = module_builder::with_15_samples(2);
        m.title("fifteen").sample(1, "st-01:tone", 16, 0, 64, 0, 1).song(2, 0, {0, 1});
        m.cell(1, 0, 0, 0, speed, 3);
        m.resize(header_size_15 + pattern_bytes + pattern_bytes / 2);
        add("a 15-sample module cut short", m, 4, {{0, 15360}});
    }
    add("a tag no player knows", listed(1, {0}, "MXYZ"), 0, {});
    return cases;
}

// Pattern loops nested in every channel, each going round 16 times, and every row delayed:
// some 3.8 million rows, far past the bound.
inline module_builder endless_module(std::int32_t list_length) {
    std::vector<std::uint8_t> list(static_cast<std::size_t>(list_length), 0);
    module_builder m = listed(1, list);
    for (std::int32_t channel = 0; channel < 4; ++channel) {
        m.effect(0, channel, channel, extended, 0x60);
        m.effect(0, 63 - channel, channel, extended, 0x6F);
    }
    for (std::int32_t row = 4; row < 60; ++row) m.effect(0, row, 0, extended, 0xEF);
    return m;
}
