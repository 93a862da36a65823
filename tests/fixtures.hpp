// Modules shared by the end-to-end tests and by the fixture writer for the Windows checks.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "tests/module_builder.hpp"

// A small 31-sample module: a looped sample, a full-length name, a pattern after the song's
// end (3), a stored pattern never named (2), and less sample data than the header claims.
inline module_builder tiny_module() {
    module_builder m = module_builder::with_31_samples(4);
    m.title("tiny song");
    m.sample(1, "lead", 10, 0x0F, 64, 2, 4);
    m.sample(2, "ABCDEFGHIJKLMNOPQRSTUV", 0x8000, 8, 64, 0, 1);
    m.song(2, 0x7F, {0, 1, 3});
    m.cell(0, 0, 1, 428, 0xF, 0x06);
    m.cell(0, 1, 2, 113, 0xE, 0x35);
    m.cell(1, 5, 31, 0, 0, 0x47);
    m.cell(2, 0, 1, 856, 0xF, 0x20);
    m.cell(3, 255, 0, 429, 0xC, 0x40);
    m.resize(m.bytes.size() + 10);
    return m;
}

// A damaged 15-sample module: a title that fills its field, a negative song length and
// restart byte, a negative list entry, cells naming samples 16 and 32, and a file that ends
// two bytes into a cell of its last stored pattern.
inline module_builder damaged_module() {
    module_builder m = module_builder::with_15_samples(3);
    m.title("TWENTY-CHARS-TITLE!!");
    m.sample(1, "x", 0xFFFF, 9, 255, 0xFFFF, 1);
    m.song(0xFE, 0x80, {0x85, 2, 1});
    m.raw_cell(0, 0, 0x21, 0xAC, 0x0A, 0x01);  // sample 32, C-4, volume slide
    m.raw_cell(0, 1, 0x10, 0x00, 0x0B, 0x00);  // sample 16, position jump
    m.raw_cell(2, 0, 0x00, 0x01, 0x0E, 0xF0);  // period 1, EF
    m.raw_cell(2, 1, 0x13, 0x58, 0x00, 0x00);  // cut off after two bytes
    m.resize(header_size_15 + 2 * pattern_bytes + 6);
    return m;
}

// Bytes that are no module at all, with the letter M at 1080 or without it.
inline module_builder noise_module(std::uint32_t seed, std::size_t length, bool tag_letter) {
    std::mt19937 random(seed);
    module_builder m;
    m.resize(length);
    for (std::uint8_t& b : m.bytes) b = static_cast<std::uint8_t>(random() & 0xFF);
    if (length > static_cast<std::size_t>(layout_tag_offset)) {
        m.bytes[layout_tag_offset] = tag_letter ? layout_tag_letter : 0x4E;
    }
    return m;
}

// A 6-channel module as players read it: one pattern of 6-channel rows after the tag 6CHN,
// sample 1 of 8 words set to volume 32 on channel 5 of row 0, and exactly as long as that
// makes it. Without an 'M' at offset 1080 the text report reads it as 15 samples.
inline module_builder six_channel_module() {
    module_builder m = module_builder::with_channels("6CHN", 6, 1);
    m.title("six channels");
    m.sample(1, "lead", 8, 0, 64, 0, 1);
    m.song(1, 0x7F, {0});
    m.cell(0, 5, 1, 428, 0xC, 0x20);
    return m.resize(header_size_31 + 6 * 64 * cell_bytes + 16);
}

// Two patterns at speed 31 and 32 BPM: 128 rows of 31 ticks of 2.5 / 32 s, 310 s, exactly as
// long as its header says.
inline module_builder long_song_module() {
    module_builder m = module_builder::with_31_samples(2);
    m.title("long");
    m.song(2, 0, {0, 1});
    m.cell(0, 0, 0, 0, 0xF, 0x1F);
    m.cell(0, 1, 0, 0, 0xF, 0x20);
    return m;
}

struct named_module {
    std::string name;
    module_builder module;
};

// Every module above under the file name the checks give it.
inline std::vector<named_module> named_fixtures() {
    return {
        {"tiny.mod", tiny_module()},
        {"damaged.mod", damaged_module()},
        {"empty.mod", module_builder{}},
        {"header_only.mod", module_builder::with_31_samples(0)},
        {"noise31.mod", noise_module(1, 70000, true)},
        {"noise15.mod", noise_module(2, 9000, false)},
    };
}
