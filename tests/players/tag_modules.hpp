// One small built module for each tag players know, and a 15-sample SoundTracker module: each
// complete, with samples of varied names, volumes, finetunes and loops, so that every figure
// of the JSON line has something to show.
#pragma once

#include <string>
#include <vector>

#include "tests/module_builder.hpp"

struct tag_module {
    std::string tag;  // "" for the 15-sample layout
    std::int32_t channels;  // as players play it
    module_builder module;
};

// `stored_channels` cells a row as stored: FLT8 stores 4-channel halves.
inline module_builder tagged_module(const char* tag, std::int32_t stored_channels, std::int32_t patterns,
                                    const std::vector<std::uint8_t>& list) {
    module_builder m = module_builder::with_channels(tag, stored_channels, patterns);
    // Trailing spaces, and a title that fills its 20 bytes with no zero after it.
    m.title(std::string(tag).size() == 4 && tag[0] == 'F' ? "a full twenty chars!" : "tag test  ");
    // Volumes up to 64 only: libxmp takes an M.K. file with a higher one for another format.
    m.sample(1, "lead, looped", 16, 0, 64, 4, 8);
    m.sample(2, "bass finetune -1", 100, 15, 48, 0, 1);
    m.sample(3, "", 0, 3, 40, 0, 1);  // empty: no instrument to a player
    m.sample(4, "  spaced  ", 8, 8, 0, 0, 8);  // finetune 8 is -8 to a player, loop of it all
    m.sample(31, "the last slot", 2, 7, 1, 0, 0);
    m.song(static_cast<std::uint8_t>(list.size()), 0, list);
    m.cell(0, 0, 1, 428, 0, 0);
    m.resize(m.bytes.size() + 2 * (16 + 100 + 8 + 2));
    return m;
}

inline std::vector<tag_module> tag_modules() {
    std::vector<tag_module> modules;
    const std::vector<std::uint8_t> list = {0, 1, 1, 0};
    for (const auto& [tag, channels] : std::vector<std::pair<const char*, std::int32_t>>{
             {"M.K.", 4}, {"M!K!", 4}, {"2CHN", 2}, {"6CHN", 6}, {"8CHN", 8}, {"10CH", 10}, {"16CH", 16},
             {"32CH", 32}, {"FLT4", 4}, {"CD81", 8}, {"OCTA", 8}, {"TDZ4", 4}, {"FA06", 6}}) {
        modules.push_back({tag, channels, tagged_module(tag, channels, 2, list)});
    }
    // FLT8 lists even numbers only, each naming two stored 4-channel halves: 0 names halves 0
    // and 1, 2 names halves 2 and 3.
    modules.push_back({"FLT8", 8, tagged_module("FLT8", 4, 4, {0, 2, 2, 0})});
    {
        // SoundTracker: 15 samples, no tag, the tempo byte 120 where later layouts keep the
        // restart byte.
        module_builder m = module_builder::with_15_samples(2);
        m.title("soundtracker");
        m.sample(1, "st-01:lead", 16, 0, 64, 0, 8);
        m.sample(2, "st-01:bass", 100, 0, 48, 0, 1);
        m.sample(15, "st-01:last", 4, 0, 20, 0, 1);
        m.song(3, 120, {0, 1, 0});
        m.cell(0, 0, 1, 428, 0, 0);
        m.resize(m.bytes.size() + 2 * (16 + 100 + 4));
        modules.push_back({"", 4, m});
    }
    return modules;
}
