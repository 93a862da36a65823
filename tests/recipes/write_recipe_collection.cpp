// Writes the small collection that the documentation's jq and SQL recipes are run on:
//   write_recipe_collection <folder>
// Loose modules, and in <folder>/set.zip members that each recipe finds (a retrigger, a
// module cut short, a 15-sample one, an 8-channel one, a long song, a copy of a loose file),
// so that a recipe which prints the path without the member shows the archive's path alone;
// and files that are no module (a picture, an empty file, noise), loose and in the archive.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "tests/archive_builder.hpp"
#include "tests/fixtures.hpp"

namespace {

bool write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

// E9 (retrigger) on four cells, and a sample named like a word.
module_builder retrigger_module() {
    module_builder m = module_builder::with_31_samples(1);
    m.title("retrigger");
    m.sample(1, "grand piano", 2, 0, 64, 0, 1);
    m.song(1, 0, {0});
    for (std::int32_t c = 0; c < 4; ++c) m.cell(0, c, 1, 428, 0xE, 0x93);
    return m.resize(header_size_31 + pattern_bytes + 4);
}

// Eight channels, one pattern.
module_builder eight_channel_module() {
    module_builder m = module_builder::with_channels("8CHN", 8, 1);
    m.title("eight");
    m.song(1, 0, {0});
    return m;
}

// 15 samples, set volume once.
module_builder fifteen_module() {
    module_builder m = module_builder::with_15_samples(1);
    m.title("fifteen");
    m.sample(1, "bass", 2, 0, 64, 0, 1);
    m.song(1, 0, {0});
    m.cell(0, 0, 1, 214, 0xC, 0x20);
    return m.resize(header_size_15 + pattern_bytes + 4);
}

// A picture named like a module: PNG's signature, then bytes that the report's 15-sample
// reading takes for a pattern with E9 in its first cell, cut short. Players take it for no
// module, so every recipe about music must leave it out.
std::vector<std::uint8_t> picture_named_mod() {
    std::vector<std::uint8_t> bytes(header_size_15 + 64, 0);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::copy(std::begin(signature), std::end(signature), bytes.begin());
    bytes[header_size_15 + 2] = 0x0E;
    bytes[header_size_15 + 3] = 0x93;
    return bytes;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_recipe_collection <folder>\n");
        return 1;
    }
    const std::string folder = std::string(argv[1]) + "/";
    std::vector<archive_member_bytes> members = {
        {"songs/retrigger.mod", retrigger_module().bytes},
        {"songs/long.mod", long_song_module().bytes},
        {"songs/eight.mod", eight_channel_module().bytes},
        {"songs/fifteen.mod", fifteen_module().bytes},
        {"songs/picture.mod", picture_named_mod()},
    };
    if (!write(folder + "picture.mod", picture_named_mod())) {
        std::fprintf(stderr, "write_recipe_collection: cannot write %spicture.mod\n", folder.c_str());
        return 1;
    }
    for (const named_module& fixture : named_fixtures()) {
        // Every fixture loose, and the first few in the archive too: copies of loose files,
        // a module cut short among them.
        if (!write(folder + fixture.name, fixture.module.bytes)) {
            std::fprintf(stderr, "write_recipe_collection: cannot write %s%s\n", folder.c_str(),
                         fixture.name.c_str());
            return 1;
        }
        if (members.size() < 9) members.push_back({"copies/" + fixture.name, fixture.module.bytes});
    }
    const std::vector<std::uint8_t> zip = build_archive(archive_recipe{}, members);
    if (zip.empty() || !write(folder + "set.zip", zip)) {
        std::fprintf(stderr, "write_recipe_collection: cannot write %sset.zip\n", folder.c_str());
        return 1;
    }
    return 0;
}
