// The floor of belvane-index --db: the rows of N modules stored through the database layer
// (its schema, its batches, its statements), with no file read and no analysis.
//   database_insert FILE [MODULES [EFFECT_ROWS [NOTE_ROWS]]]
// Each module has one module row, 31 sample rows (15 for every 8th module) and the given
// count rows; the defaults, 20,000 modules with 31 effect and 38 note rows, are the shape of
// bench/make_collection's modules (on average 28.9 sample, 30.9 effect and 37.6 note rows).
// Each module has its identities as a run takes them: a SHA-256, a music hash and a hash for
// each sample, all different, so that their indexes grow in the random order real hashes give.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "database/schema.hpp"
#include "database/writer.hpp"

using namespace belvane;

namespace {

template <std::size_t size>
void put_text(std::array<char, size>& field, const std::string& text) {
    field = {};
    text.copy(field.data(), size - 1);
}

// splitmix64: well-spread 64-bit values, a stand-in for hash bits.
std::uint64_t next_bits(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// `digits` lower-case hex digits into `out`, then a terminator.
void put_hex(char* out, std::int32_t digits, std::uint64_t& state) {
    static constexpr char hex[] = "0123456789abcdef";
    std::uint64_t bits = 0;
    for (std::int32_t i = 0; i < digits; ++i) {
        if (i % 16 == 0) bits = next_bits(state);
        out[i] = hex[bits & 0xF];
        bits >>= 4;
    }
    out[digits] = 0;
}

void make_module(module_result& result, long number, std::int32_t effect_rows,
                 std::int32_t note_rows) {
    result.path = "collection/" + std::to_string(number / 100) + "/song" +
                  std::to_string(number) + ".mod";
    result.file_size = 70000 + number % 5000;
    result.mtime_ns = 1700000000000000000 + number;
    result.analysed = true;
    result.verdict = {true, ""};  // a module, read by players as the report reads it
    result.played_differs = false;
    module_analysis& analysis = result.analysis;
    analysis = module_analysis{};
    put_text(analysis.song.title, "song " + std::to_string(number));
    analysis.song.song_length = 12;
    for (std::int32_t i = 0; i < 12; ++i) analysis.song.pattern_list[i] = static_cast<std::int8_t>(i % 8);
    const bool fifteen = number % 8 == 0;
    analysis.summary.head_size = fifteen ? header_size_15 : header_size_31;
    analysis.summary.file_length = static_cast<std::int32_t>(result.file_size);
    analysis.summary.stored_patterns = 8;
    for (std::int32_t s = 0; s < sample_count(analysis.summary); ++s) {
        sample_record& sample = analysis.samples[s];
        put_text(sample.name, "sample " + std::to_string(s + 1));
        sample.size = 2 * (s + 1) * 100;
        sample.volume = 64;
        sample.loop_size = 2;
        analysis.summary.sample_bytes += sample.size;
        analysis.counters.slot[slot_sample_base + s + 1] = s;
    }
    for (std::int32_t k = 0; k < effect_rows; ++k) analysis.counters.slot[effect_keys[k].slot] = k + 1;
    for (std::int32_t k = 0; k < note_rows; ++k) analysis.counters.slot[note_keys[k].slot] = k + 1;
    result.layout_tag = {};
    if (!fifteen) result.layout_tag = {'M', '.', 'K', '.', 0};
    std::uint64_t state = static_cast<std::uint64_t>(number);
    module_identity& identity = result.identity;
    put_hex(identity.sha256.data(), sha256_hex_digits, state);
    identity.music_hash.present = true;
    put_hex(identity.music_hash.hex.data(), hash128_hex_digits, state);
    identity.sample_count = sample_count(analysis.summary);
    for (std::int32_t s = 0; s < identity.sample_count; ++s) {
        identity.samples[s].hash.present = true;
        put_hex(identity.samples[s].hash.hex.data(), hash128_hex_digits, state);
        identity.samples[s].hashed_bytes = analysis.samples[s].size;
    }
    result.identified = true;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: %s FILE [MODULES [EFFECT_ROWS [NOTE_ROWS]]]\n", argv[0]);
        return 1;
    }
    const long modules = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20000;
    const auto rows = [&](int index, long fallback, std::size_t most) {
        const long value = argc > index ? std::strtol(argv[index], nullptr, 10) : fallback;
        return static_cast<std::int32_t>(std::clamp<long>(value, 0, static_cast<long>(most)));
    };
    const std::int32_t effect_rows = rows(3, 31, effect_keys.size());
    const std::int32_t note_rows = rows(4, 38, note_keys.size());
    index_database database;
    std::string reason;
    if (open_index_database(database, argv[1], reason) != database_open_status::opened) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 2;
    }
    module_result result;
    for (long i = 0; i < modules; ++i) {
        make_module(result, i, effect_rows, note_rows);
        store_outcome outcome;
        std::int64_t members_removed = 0;
        if (!store_module(database, result, outcome, members_removed, reason)) {
            std::fprintf(stderr, "%s\n", reason.c_str());
            return 2;
        }
    }
    if (!close_index_database(database, reason)) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 2;
    }
    return 0;
}
