// Writes the small collection that the catalogue's browser tests and the README's screenshots
// are made from:  write_catalogue_collection <folder>
// A few modules to look for by name (piano, drums, an old 15-sample tune, an accented title),
// hostile text in a title, a sample name and a file name, paths that are not plain ASCII, a
// file cut short, a file that is no module, and 110 more modules so that the table has more
// than one page of rows. Only the piano's and the drums' samples sound, for the previews.
// The same folder gives the same bytes.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/module_builder.hpp"

namespace {

// A song of `positions` list entries of pattern 0, at `speed` ticks a row: 64 rows at
// speed 6 and 125 BPM play 7.68 s.
void fill_song(module_builder& m, std::int32_t positions, std::int32_t speed) {
    std::vector<std::uint8_t> list(static_cast<std::size_t>(positions), 0);
    m.song(static_cast<std::uint8_t>(positions), 0x7F, list);
    m.effect(0, 0, 0, 0xF, speed);
}

void notes(module_builder& m, std::int32_t samples, std::int32_t seed) {
    constexpr std::int32_t periods[] = {428, 381, 339, 320, 285, 254, 226, 214, 190, 170};
    for (std::int32_t row = 1; row < 64; row += 2) {
        const std::int32_t at = row + seed;
        m.cell(0, row * m.channels + at % m.channels, 1 + (row / 2) % samples, periods[at % 10],
               at % 3 == 0 ? 0xC : 0, at % 3 == 0 ? 0x30 : 0);
    }
}

// The sample bytes as a square wave of `half_period` bytes up and as many down, so that the
// module sounds and its preview is not silent; the other modules' samples are zeros.
void append_square_wave(module_builder& m, std::size_t length, std::size_t half_period) {
    const std::size_t start = m.bytes.size();
    m.resize(start + length);
    for (std::size_t at = 0; at < length; ++at) {
        m.bytes[start + at] = at / half_period % 2 == 0 ? 0x40 : 0xC0;
    }
}

bool write(const std::filesystem::path& path, const module_builder& module) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(module.bytes.data(), 1, module.bytes.size(), out) ==
                         module.bytes.size();
    return std::fclose(out) == 0 && written;
}

module_builder named(const char* tag, std::int32_t channels, const char* title) {
    module_builder m = module_builder::with_channels(tag, channels, 1);
    m.title(title);
    return m;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_catalogue_collection <folder>\n");
        return 1;
    }
    const std::filesystem::path root = argv[1];
    std::filesystem::create_directories(root / "filler");
    bool done = true;

    module_builder piano = named("M.K.", 4, "piano dreams");
    piano.sample(1, "grand piano", 4000, 0, 64, 0, 1).sample(2, "soft strings", 6000, 0, 48, 2000, 4000);
    fill_song(piano, 24, 6);
    notes(piano, 2, 0);
    append_square_wave(piano, 20000, 16);
    done = write(root / "piano.mod", piano) && done;

    module_builder drums = named("8CHN", 8, "drum machine");
    drums.sample(1, "kick drum", 1500, 0, 64, 0, 1).sample(2, "snare", 1200, 0, 64, 0, 1);
    fill_song(drums, 40, 5);
    notes(drums, 2, 3);
    append_square_wave(drums, 5400, 4);
    done = write(root / "drums.mod", drums) && done;

    module_builder old = module_builder::with_15_samples(1);
    old.title("old tune");
    old.sample(1, "flute", 3000, 0, 64, 0, 1);
    old.song(12, 0x78, std::vector<std::uint8_t>(12, 0));
    notes(old, 1, 5);
    old.resize(old.bytes.size() + 6000);
    done = write(root / "mod.oldtune", old) && done;

    // Text anyone could write: none of it may become markup or script.
    module_builder hostile = named("M.K.", 4, "<script>alert(1)</script>");
    hostile.sample(1, "</script><!--<script>", 100, 0, 64, 0, 1).sample(2, "\"'&<>", 100, 0, 64, 0, 1);
    fill_song(hostile, 2, 6);
    notes(hostile, 2, 1);
    done = write(root / "<img src=x onerror=alert(1)>.mod", hostile) && done;

    module_builder separator = named("M.K.", 4, "line separator");
    fill_song(separator, 3, 6);
    done = write(root / "line\xE2\x80\xA8separator.mod", separator) && done;

    module_builder latin = named("M.K.", 4, "caf\xE9 latin");
    fill_song(latin, 4, 6);
    done = write(root / "caf\xE9.mod", latin) && done;

    // One channel, and a title to find without its accent (Latin-1 0xF6, o with diaeresis).
    module_builder one = named("1CHN", 1, "M\xF6rder ballad");
    one.sample(1, "voice", 800, 0, 64, 0, 1);
    fill_song(one, 5, 6);
    notes(one, 1, 2);
    one.resize(one.bytes.size() + 1600);
    done = write(root / "moerder.mod", one) && done;

    // A file named as a module that players take for an XM module.
    module_builder xm;
    xm.resize(3000).text(0, "Extended Module: ", 17);
    done = write(root / "xm-named.mod", xm) && done;

    module_builder cut = named("M.K.", 4, "cut short");
    cut.sample(1, "long sample", 30000, 0, 64, 0, 1);
    // Every other sample of the largest size, which the file lacks: its header implies 1,084 +
    // 1,024 + 60,000 + 30 × 131,070 = 3,994,208 bytes, seven digits in the size check's chart.
    for (std::int32_t s = 2; s <= 31; ++s) cut.sample(s, "", 65535, 0, 64, 0, 1);
    fill_song(cut, 6, 6);
    done = write(root / "cut-short.mod", cut) && done;

    // The filler: tags, lengths and channels of several kinds.
    constexpr struct {
        const char* tag;
        std::int32_t channels;
    } kinds[] = {{"M.K.", 4}, {"M.K.", 4}, {"M!K!", 4}, {"6CHN", 6}, {"8CHN", 8}, {"FLT4", 4}};
    for (std::int32_t i = 1; i <= 110; ++i) {
        char name[32];
        char title[32];
        std::snprintf(name, sizeof name, "song-%03d.mod", i);
        std::snprintf(title, sizeof title, "filler %03d", i);
        const auto& kind = kinds[i % 6];
        module_builder m = named(kind.tag, kind.channels, title);
        m.sample(1, i % 2 == 0 ? "bass" : "lead", 500 + i * 10, 0, 64, 0, 1);
        fill_song(m, 1 + i % 64, 4 + i % 9);
        notes(m, 1, i);
        m.resize(m.bytes.size() + static_cast<std::size_t>(1000 + i * 20));
        done = write(root / "filler" / name, m) && done;
    }
    if (!done) {
        std::fprintf(stderr, "write_catalogue_collection: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
