// Writes examples/demo.mod, the module the quick start analyses. Every byte of the demo comes
// from this program, so the file can be checked and regenerated:
//   make_demo_module examples/demo.mod
//
// The demo is a 31-sample "M.K." module with four named, looped samples. Its song plays
// patterns 0, 2 and 1; the list holds pattern 4 after the song's end, and pattern 3 is stored
// but never named, so the report shows every section. Notes span octaves 3 to 5 and the cells
// use a dozen different effects.
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr int rows = 64;
constexpr int channels = 4;

// Finetune-0 periods of the notes the demo plays.
constexpr int c3 = 856, e3 = 678, g3 = 570, a3 = 508;
constexpr int c4 = 428, d4 = 381, e4 = 339, g4 = 285, a4 = 254;
constexpr int c5 = 214, e5 = 170, g5 = 143, b5 = 113;

struct sample_header {
    const char* name;
    int length_words;
    int finetune_nibble;  // 0 to 15, 8 to 15 being the negative half
    int volume;
    int loop_start_words;
    int loop_length_words;
};

constexpr std::array<sample_header, 4> samples = {{
    {"square bass", 64, 0, 64, 0, 64},
    {"saw lead", 32, 15, 48, 8, 24},
    {"noise kick", 200, 0, 64, 0, 1},
    {"tick hat", 16, 2, 40, 0, 16},
}};

void put_text(bytes& out, std::size_t offset, const char* text, std::size_t field) {
    for (std::size_t i = 0; i < field && text[i] != 0; ++i) out[offset + i] = static_cast<std::uint8_t>(text[i]);
}

void put_word(bytes& out, std::size_t offset, int value) {
    out[offset] = static_cast<std::uint8_t>(value >> 8);
    out[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

struct cell {
    int sample = 0;
    int period = 0;
    int command = 0;
    int parameter = 0;
};

void put_cell(bytes& out, std::size_t offset, const cell& c) {
    out[offset] = static_cast<std::uint8_t>((c.sample & 0xF0) | (c.period >> 8));
    out[offset + 1] = static_cast<std::uint8_t>(c.period & 0xFF);
    out[offset + 2] = static_cast<std::uint8_t>(((c.sample & 0x0F) << 4) | c.command);
    out[offset + 3] = static_cast<std::uint8_t>(c.parameter);
}

// The music, cell by cell. Patterns 0 to 2 and 4 share a groove; pattern 3, which the list
// never names, holds an arpeggio sketch left behind.
cell demo_cell(int pattern, int row, int channel) {
    constexpr std::array<int, 4> bass_line = {c3, e3, g3, a3};
    constexpr std::array<int, 8> lead_line = {c4, e4, g4, a4, c5, e5, g5, d4};
    cell c;
    if (pattern == 3) {
        if (channel == 0 && row % 4 == 0) c = {2, row % 8 == 0 ? c4 : a3, 0, 0x37};
        if (channel == 1 && row == 0) c = {0, 0, 0xF, 0x04};
        return c;
    }
    switch (channel) {
        case 0:
            if (row % 4 == 0) c = {1, bass_line[(row / 16 + pattern) % 4], 0, 0};
            if (row % 4 == 2) c = {0, 0, 0xA, 0x02};  // volume slide down
            break;
        case 1:
            if (row % 2 == 0) c = {2, lead_line[(row / 2 + pattern) % 8], 0, 0};
            if (row % 8 == 1) c = {0, 0, 0x4, 0x44};  // vibrato
            if (row % 16 == 6) {  // tone portamento
                c.command = 0x3;
                c.parameter = 0x20;
            }
            if (row == 32) {  // slide up
                c.command = 0x1;
                c.parameter = 0x03;
            }
            break;
        case 2:
            if (row % 8 == 0) c = {3, c4, 0xC, 0x40};  // set volume
            if (row % 16 == 12) c = {3, c4, 0xE, 0x93};  // retrigger
            break;
        default:
            if (row % 2 == 1) c = {4, row % 4 == 1 ? b5 : c5, 0xE, 0xC2};  // note cut
            if (row == 62) c = {4, 1000, 0x9, 0x10};  // a period off the scale, sample offset
            break;
    }
    if (pattern == 0 && row == 0 && channel == 2) {  // speed
        c.command = 0xF;
        c.parameter = 0x06;
    }
    if (pattern == 0 && row == 0 && channel == 3) {  // BPM
        c.command = 0xF;
        c.parameter = 0x7D;
    }
    if (pattern == 4 && row == 63 && channel == 0) {  // break
        c.command = 0xD;
        c.parameter = 0x00;
    }
    if (pattern == 1 && row == 63 && channel == 1) {  // jump
        c.command = 0xB;
        c.parameter = 0x00;
    }
    return c;
}

std::int8_t waveform(int sample, int index) {
    switch (sample) {
        case 0: return static_cast<std::int8_t>(index % 32 < 16 ? 96 : -96);
        case 1: return static_cast<std::int8_t>((index * 8) % 256 - 128);
        case 2: {
            // A decaying noise burst from a fixed linear congruential sequence.
            const std::uint32_t noise = (1103515245u * static_cast<std::uint32_t>(index) + 12345u) >> 16;
            return static_cast<std::int8_t>(static_cast<int>(noise % 256 - 128) * (400 - index) / 400);
        }
        default: return static_cast<std::int8_t>(index % 4 < 2 ? 64 : -64);
    }
}

bytes make_demo() {
    constexpr int stored_patterns = 5;
    constexpr std::size_t header = 1084;
    int sample_bytes = 0;
    for (const sample_header& s : samples) sample_bytes += 2 * s.length_words;
    bytes out(header + 1024 * stored_patterns + static_cast<std::size_t>(sample_bytes), 0);

    put_text(out, 0, "belvane demo", 20);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t at = 20 + 30 * i;
        const sample_header& s = samples[i];
        put_text(out, at, s.name, 22);
        put_word(out, at + 22, s.length_words);
        out[at + 24] = static_cast<std::uint8_t>(s.finetune_nibble);
        out[at + 25] = static_cast<std::uint8_t>(s.volume);
        put_word(out, at + 26, s.loop_start_words);
        put_word(out, at + 28, s.loop_length_words);
    }
    // Unused sample headers keep a one-word loop, as trackers save them.
    for (std::size_t i = samples.size(); i < 31; ++i) put_word(out, 20 + 30 * i + 28, 1);

    out[950] = 3;    // song length
    out[951] = 127;  // restart byte, as ProTracker writes it
    constexpr std::array<std::uint8_t, 4> list = {0, 2, 1, 4};  // 4 lies after the song
    for (std::size_t i = 0; i < list.size(); ++i) out[952 + i] = list[i];
    put_text(out, 1080, "M.K.", 4);

    for (int q = 0; q < stored_patterns; ++q) {
        for (int r = 0; r < rows; ++r) {
            for (int ch = 0; ch < channels; ++ch) {
                put_cell(out, header + 1024 * q + 16 * r + 4 * ch, demo_cell(q, r, ch));
            }
        }
    }
    std::size_t at = header + 1024 * stored_patterns;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        for (int k = 0; k < 2 * samples[i].length_words; ++k) {
            out[at++] = static_cast<std::uint8_t>(waveform(static_cast<int>(i), k));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_module <output path>\n");
        return 1;
    }
    const bytes demo = make_demo();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(demo.data(), 1, demo.size(), out) == demo.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "make_demo_module: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
