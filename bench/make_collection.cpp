// Writes a collection of MOD modules for the speed measurements of belvane-index:
//   make_collection <folder> <modules>
// Modules of both layouts with 1 to 24 stored patterns of varied cells, in nested folders of
// about 50, under names of every kind the walk takes (*.mod, *.MOD, mod.*, MOD.*); every 13th
// module is cut short, and every 10th folder slot also holds a file that is no module. The
// sample data is a hole at the end of each file (the analysis never reads it), so the files
// have their real sizes without filling the disk. The same arguments give the same bytes.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/module_builder.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int modules_per_folder = 50;
constexpr int folders_per_group = 20;

const int periods[] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                       428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                       214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

module_builder random_module(std::mt19937& random, std::int64_t& sample_bytes) {
    const bool layout_31 = random() % 8 != 0;
    const std::int32_t patterns = 1 + static_cast<std::int32_t>(random() % 24);
    module_builder m = layout_31 ? module_builder::with_31_samples(patterns)
                                 : module_builder::with_15_samples(patterns);
    m.title(("song " + std::to_string(random() % 100000)).c_str());
    const std::int32_t samples = layout_31 ? 31 : 15;
    sample_bytes = 0;
    for (std::int32_t s = 1; s <= samples; ++s) {
        if (random() % 3 == 0) continue;
        const std::int32_t words = static_cast<std::int32_t>(random() % 30000);
        m.sample(s, ("sample " + std::to_string(s)).c_str(), words,
                 static_cast<std::uint8_t>(random() % 16), static_cast<std::uint8_t>(random() % 65),
                 words / 4, words / 2);
        sample_bytes += 2 * words;
    }
    std::vector<std::uint8_t> list;
    const std::int32_t length = 1 + static_cast<std::int32_t>(random() % 64);
    for (std::int32_t i = 0; i < length; ++i) list.push_back(static_cast<std::uint8_t>(random() % patterns));
    list.push_back(static_cast<std::uint8_t>(patterns - 1));  // so that every pattern is stored
    m.song(static_cast<std::uint8_t>(length), 0x7F, list);
    for (std::int32_t q = 0; q < patterns; ++q) {
        for (std::int32_t c = 0; c < cells_per_pattern; ++c) {
            if (random() % 3 == 0) continue;
            const int period = random() % 20 == 0 ? 1 + static_cast<int>(random() % 1000)
                                                  : periods[random() % 36];
            m.cell(q, c, 1 + static_cast<std::int32_t>(random() % samples), period,
                   static_cast<std::int32_t>(random() % 16), static_cast<std::int32_t>(random() % 256));
        }
    }
    return m;
}

std::string module_name(int index) {
    const std::string number = std::to_string(index);
    switch (index % 4) {
        case 0: return "song" + number + ".mod";
        case 1: return "Tune" + number + ".MOD";
        case 2: return "mod.track" + number;
        default: return "MOD.Track" + number;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_collection <folder> <modules>\n");
        return 1;
    }
    const fs::path root = argv[1];
    const int count = std::stoi(argv[2]);
    std::mt19937 random(20000);
    for (int i = 0; i < count; ++i) {
        const int folder_number = i / modules_per_folder;
        const fs::path folder = root / ("group" + std::to_string(folder_number / folders_per_group)) /
                                ("folder" + std::to_string(folder_number % folders_per_group));
        fs::create_directories(folder);
        std::int64_t sample_bytes = 0;
        module_builder module = random_module(random, sample_bytes);
        std::int64_t size = static_cast<std::int64_t>(module.bytes.size()) + sample_bytes;
        if (i % 13 == 0) {
            size = static_cast<std::int64_t>(random() % module.bytes.size());
            module.bytes.resize(static_cast<std::size_t>(size));
        }
        const fs::path path = folder / module_name(i);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(module.bytes.data()),
                      static_cast<std::streamsize>(module.bytes.size()));
            if (!out) {
                std::fprintf(stderr, "make_collection: cannot write %s\n", path.c_str());
                return 1;
            }
        }
        fs::resize_file(path, static_cast<std::uintmax_t>(size));
        if (i % 10 == 0) {
            std::ofstream other(folder / ("cover" + std::to_string(i) + ".jpg"), std::ios::binary);
            other << std::string(2000, static_cast<char>(i & 0xFF));
        }
    }
    return 0;
}
