// The player's reading beside libopenmpt's, on every test module and on real game music:
// channels equal, song counts equal, each song within max(1 ms, 0.05%).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/playback/playback_cases.hpp"
#include "tests/playback/playback_peer.hpp"
#include "tests/playback/unplayable_cases.hpp"

namespace fs = std::filesystem;

namespace {

void expect_agreement(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    const peer_comparison c = compare_with_libopenmpt(bytes);
    EXPECT_TRUE(c.channels_equal && c.song_count_equal && c.songs_close == c.songs_compared)
        << name << ": " << c.differences;
}

TEST(playback_peer, agrees_on_every_test_module) {
    for (const playback_case& c : playback_cases()) expect_agreement(c.module.bytes, c.name);
}

// libopenmpt reads each damaged module as the table says, and where it reads one, the
// reading's songs are its songs: the missing cells play empty.
TEST(playback_peer, reads_the_damaged_modules_as_the_table_says) {
    for (const unplayable_case& c : unplayable_cases()) {
        SCOPED_TRACE(c.name);
        const peer_reading peer = read_with_libopenmpt(c.module.bytes);
        EXPECT_EQ(peer.read, c.libopenmpt_reads);
        if (peer.read) expect_agreement(c.module.bytes, c.name);
    }
}

// How long libopenmpt's render of song 1 lasts, played to its end once: frames rendered
// until it gives none, at 48 kHz. Negative when it refuses the module or plays past the bound.
double rendered_seconds(const std::vector<std::uint8_t>& bytes) {
    try {
        openmpt::module module(bytes);
        module.ctl_set_text("play.at_end", "stop");
        module.select_subsong(0);
        module.set_repeat_count(0);
        std::vector<float> mono(4800);
        std::int64_t frames = 0;
        constexpr std::int64_t bound = std::int64_t{48000} * 3600;
        while (frames < bound) {
            const std::size_t got = module.read(48000, mono.size(), mono.data());
            if (got == 0) return static_cast<double>(frames) / 48000.0;
            frames += static_cast<std::int64_t>(got);
        }
    } catch (const std::exception&) {
    }
    return -1;
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Song 1's duration by the reading and the length of libopenmpt's whole render agree within
// 1%, on every test module that ends and on the real ones.
TEST(playback_peer, song_1_lasts_as_long_as_libopenmpt_renders_it) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> modules;
    for (const playback_case& c : playback_cases()) modules.emplace_back(c.name, c.module.bytes);
    for (const auto& entry : fs::directory_iterator(BELVANE_REAL_MODULES)) {
        if (entry.path().extension() == ".mod") modules.emplace_back(entry.path().filename().string(), file_bytes(entry.path()));
    }
    std::int32_t compared = 0;
    for (const auto& [name, bytes] : modules) {
        playback_reading mine;
        read_playback(image_of(bytes.data(), bytes.size()), static_cast<std::int32_t>(bytes.size()), mine);
        if (mine.song_count == 0 || mine.songs[0].endless) continue;
        const double rendered = rendered_seconds(bytes);
        if (rendered < 0) continue;
        const double mine_seconds = static_cast<double>(mine.songs[0].duration_ms) / 1000.0;
        EXPECT_NEAR(mine_seconds, rendered, std::max(0.001, rendered * 0.01)) << name;
        ++compared;
    }
    EXPECT_GE(compared, 30);
}

// A pattern delay (EEx) inside a pattern loop (E6x), where each of the two changes when the
// other happens, timed as libopenmpt times it.
TEST(playback_peer, agrees_on_pattern_delays_inside_loops) {
    constexpr std::int32_t e = extended;
    const struct {
        const char* name;
        module_builder module;
    } cases[] = {
        {"a delay inside the loop", listed(1, {0}).effect(0, 0, 0, e, 0x60).effect(0, 1, 2, e, 0xE2).effect(0, 3, 0, e, 0x62)},
        {"a delay on the loop's start", listed(1, {0}).effect(0, 0, 0, e, 0x60).effect(0, 0, 2, e, 0xE2).effect(0, 3, 0, e, 0x62)},
        {"a delay on the loop's end", listed(1, {0}).effect(0, 0, 0, e, 0x60).effect(0, 3, 2, e, 0xE2).effect(0, 3, 0, e, 0x62)},
        {"a delay left of the loop's end", listed(1, {0}).effect(0, 0, 1, e, 0x60).effect(0, 3, 0, e, 0xE2).effect(0, 3, 1, e, 0x62)},
        {"EE1 on a loop's end", listed(1, {0}).effect(0, 0, 0, e, 0x60).effect(0, 3, 2, e, 0xE1).effect(0, 3, 0, e, 0x61)},
        {"a loop from row 10", listed(1, {0}).effect(0, 10, 0, e, 0x60).effect(0, 12, 2, e, 0xE2).effect(0, 12, 0, e, 0x62)},
        {"two channels' loops and a delay",
         listed(1, {0}).effect(0, 0, 0, e, 0x60).effect(0, 0, 1, e, 0x60).effect(0, 3, 0, e, 0x62).effect(0, 3, 1, e, 0x62).effect(0, 3, 2, e, 0xE1)},
        {"a delay and a BPM inside the loop",
         listed(1, {0}).effect(0, 2, 0, e, 0x60).effect(0, 3, 1, speed, 0x8F).effect(0, 4, 2, e, 0xE3).effect(0, 5, 0, e, 0x63)},
    };
    for (const auto& c : cases) expect_agreement(c.module.bytes, c.name);
}

TEST(playback_peer, agrees_on_the_real_modules) {
    std::vector<fs::path> modules;
    for (const auto& entry : fs::directory_iterator(BELVANE_REAL_MODULES)) {
        if (entry.path().extension() == ".mod") modules.push_back(entry.path());
    }
    std::sort(modules.begin(), modules.end());
    ASSERT_EQ(modules.size(), 15u);
    for (const fs::path& module : modules) {
        std::ifstream in(module, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        expect_agreement(bytes, module.filename().string());
    }
}

}  // namespace
