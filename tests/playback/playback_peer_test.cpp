// The player's reading beside libopenmpt's, on every test module and on real game music:
// channels equal, song counts equal, each song within max(1 ms, 0.05%).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "playback_cases.hpp"
#include "playback_peer.hpp"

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
