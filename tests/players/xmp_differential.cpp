// Differential fuzzing of belvane-index's JSON reading against libxmp: modules (the built ones of
// every tag, and any named on the command line) are mutated (tag, song length, list entries,
// sample headers, restart byte, truncation), a batch at a time is indexed by one run of
// belvane-index, and each file's reading is compared with libxmp's as xmp_peer.hpp compares
// them. Disagreements are counted by kind, each kind with its first example. Built with
// libopenmpt too, it counts the files both players refuse and checks that none of them that
// ends inside its patterns has songs, and that every file without songs is refused by both.
//
//   xmp_differential [--rounds N] [--batch B] [--seed S] [--keep FOLDER] [MODULE...]
//
// N rounds of B mixtures each (10 and 200 by default); with --keep, the first example of each
// kind is written to FOLDER. The exit status is 0 unless a run of belvane-index fails (1) or
// a file breaks the check of the files both players refuse (3).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/players/tag_modules.hpp"
#include "tests/players/xmp_peer.hpp"
#if BELVANE_WITH_LIBOPENMPT
#include "tests/playback/playback_peer.hpp"
#endif

namespace fs = std::filesystem;
using namespace belvane;

namespace {

struct seed_module {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

struct mixture {
    std::string recipe;  // the seed and each mutation, for the example
    std::vector<std::uint8_t> bytes;
};

bool has_tag_letter(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() > layout_tag_offset && bytes[layout_tag_offset] == 'M';
}

// Tags players know, some they do not, and a few that players know but libxmp may not.
const std::vector<std::string> tags = {"M.K.", "M!K!", "M&K!", "N.T.", "FEST", "PATT", "NSMS", "LARD", "1CHN",
                                       "2CHN", "3CHN", "6CHN", "8CHN", "9CHN", "10CH", "16CH", "32CH", "64CH",
                                       "65CH", "99CH", "12CN", "FLT4", "FLT8", "FLT9", "EXO4", "EXO8", "CD61",
                                       "CD81", "OCTA", "OKTA", "TDZ1", "TDZ4", "TDZ9", "FA04", "FA06", "FA08",
                                       "MXYZ", "M.K ", "m.k.", "0CHN", "XXCH"};

struct mutator {
    std::mt19937 random;

    std::int32_t below(std::int32_t n) { return static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(n)); }

    // A byte biased to the edges that matter: small, around 64 and 128, and anything.
    std::uint8_t edge_byte() {
        static constexpr std::uint8_t edges[] = {0, 1, 2, 15, 16, 63, 64, 65, 100, 127, 128, 129, 200, 255};
        return below(2) == 0 ? edges[below(sizeof edges)] : static_cast<std::uint8_t>(below(256));
    }

    void set(std::vector<std::uint8_t>& b, std::size_t at, std::uint8_t value) {
        if (at < b.size()) b[at] = value;
    }

    void mutate(mixture& m) {
        std::vector<std::uint8_t>& b = m.bytes;
        const bool fifteen = !has_tag_letter(b);
        const std::int32_t length_offset = fifteen ? song_length_offset_15 : 950;
        const std::int32_t samples = fifteen ? 15 : 31;
        switch (below(8)) {
        case 0: {
            const std::string& tag = tags[static_cast<std::size_t>(below(static_cast<std::int32_t>(tags.size())))];
            if (b.size() < header_size_31) b.resize(header_size_31, 0);
            std::copy(tag.begin(), tag.end(), b.begin() + layout_tag_offset);
            m.recipe += " tag " + tag;
            break;
        }
        case 1: {
            const std::uint8_t v = edge_byte();
            set(b, static_cast<std::size_t>(length_offset), v);
            m.recipe += " song-length " + std::to_string(v);
            break;
        }
        case 2: {
            const std::int32_t position = below(4) == 0 ? below(128) : below(6);
            const std::uint8_t v = below(3) == 0 ? edge_byte() : static_cast<std::uint8_t>(below(8));
            set(b, static_cast<std::size_t>(length_offset + 2 + position), v);
            m.recipe += " list[" + std::to_string(position) + "]=" + std::to_string(v);
            break;
        }
        case 3: {
            const std::int32_t s = below(samples);
            const std::int32_t field = below(6);
            static constexpr std::int32_t field_offsets[] = {0, 22, 24, 25, 26, 28};
            static const char* field_names[] = {"name", "length", "finetune", "volume", "loop-start", "loop-size"};
            const std::size_t at = static_cast<std::size_t>(first_sample_offset + sample_header_bytes * s + field_offsets[field]);
            const std::uint8_t v = edge_byte();
            // Words get a random high byte or low byte; names a byte anywhere in them.
            const std::size_t byte_at = field == 0 ? at + static_cast<std::size_t>(below(22))
                                                   : at + ((field == 1 || field >= 4) ? static_cast<std::size_t>(below(2)) : 0);
            set(b, byte_at, v);
            m.recipe += " sample" + std::to_string(s + 1) + "." + field_names[field] + "@" +
                        std::to_string(byte_at - at) + "=" + std::to_string(v);
            break;
        }
        case 4: {
            const std::uint8_t v = edge_byte();
            set(b, static_cast<std::size_t>(length_offset + 1), v);
            m.recipe += " restart " + std::to_string(v);
            break;
        }
        case 5: {
            const std::size_t n = b.empty() ? 0 : static_cast<std::size_t>(random() % b.size());
            b.resize(n);
            m.recipe += " cut " + std::to_string(n);
            break;
        }
        case 7: {
            // Garbage in many sample headers (volume above 64, finetune above 15), which
            // libopenmpt refuses beyond 40 marks.
            const std::int32_t count = 15 + below(samples - 14);
            for (std::int32_t s = 0; s < count; ++s) {
                const std::size_t at = static_cast<std::size_t>(first_sample_offset + sample_header_bytes * s);
                set(b, at + 24, static_cast<std::uint8_t>(16 + below(240)));
                set(b, at + 25, static_cast<std::uint8_t>(65 + below(191)));
            }
            m.recipe += " garbage-headers " + std::to_string(count);
            break;
        }
        default: {
            const std::size_t at = static_cast<std::size_t>(below(1084));
            const std::uint8_t v = static_cast<std::uint8_t>(below(256));
            set(b, at, v);
            m.recipe += " byte[" + std::to_string(at) + "]=" + std::to_string(v);
            break;
        }
        }
    }
};

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    const std::string text = file_text(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

struct tally {
    std::int64_t count = 0;
    std::string recipe, detail;
    std::vector<std::uint8_t> bytes;
};

std::string tag_of(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < header_size_31) return "none";
    return std::string(bytes.begin() + layout_tag_offset, bytes.begin() + header_size_31);
}

bool lists_128_or_above(const json_reading& ours) {
    for (std::size_t i = 0; i < ours.pattern_list.size(); ++i) {
        if (ours.pattern_list[i] < 0) return true;
    }
    return false;
}

// A volume above 64 or a finetune byte above 15 in any of the 31 sample headers.
bool insane_sample_header(const std::vector<std::uint8_t>& bytes) {
    for (std::int32_t s = 0; s < 31; ++s) {
        const std::size_t at = static_cast<std::size_t>(first_sample_offset + sample_header_bytes * s);
        if (at + 26 <= bytes.size() && (bytes[at + 24] > 15 || bytes[at + 25] > 64)) return true;
    }
    return false;
}

// The kind of a disagreement, and where it is one by design, why ("by design: ..."); the rest
// are "unexplained".
std::string classify(const disagreement& d, const json_reading& ours, const xmp_reading& theirs,
                     const std::vector<std::uint8_t>& bytes) {
    namespace convention = libxmp_convention;
    const std::string tag = tag_of(bytes);
    if (d.kind == "module" && ours.module) {
        const std::string what = "module: read here, refused by libxmp";
        if (ours.channels >= XMP_MAX_CHANNELS) return what + " (by design: libxmp loads fewer than 64 channels)";
        if (ours.layout == 31 && (tag == "FEST" || tag == "M&K!") && theirs.loader == "His Master's Noise") {
            return what + " (by design: libxmp reads " + tag + " files as His Master's Noise)";
        }
        if (ours.layout == 31 && convention::tag_unknown_to_libxmp(tag)) return what + " (by design: libxmp knows no tag " + tag + ")";
        if (ours.file_size < ours.header_size) {
            return what + " (by design: libxmp loads no file cut inside its stored patterns)";
        }
        if (ours.file_size < convention::sample_offset(ours, ours.samples.size())) {
            return what + " (by design: libxmp refuses a file short of its patterns and samples)";
        }
        if (ours.layout == 15 && ours.song_length == 0) return what + " (by design: libxmp refuses SoundTracker song length 0)";
        if (ours.layout == 31 && insane_sample_header(bytes)) {
            return what + " (by design: libxmp refuses a sample volume above 64 or finetune byte above 15)";
        }
        if (ours.layout == 15) return what + " (by design: libxmp's SoundTracker checks are its own)";
        return what + " (unexplained, tag " + tag + (theirs.recognised ? ", format " + theirs.loader : "") + ")";
    }
    if (d.kind == "module" && theirs.loader == "Soundtracker" && !has_tag_letter(bytes)) {
        return "module: refused here (" + ours.not_module + "), libxmp loads it as Soundtracker" +
               " (by design: the SoundTracker checks differ)";
    }
    if (d.kind == "module") {
        return "module: refused here (" + ours.not_module + "), libxmp loads it as " + theirs.loader + " (unexplained)";
    }
    if (d.sample >= 0) {
        const std::size_t i = static_cast<std::size_t>(d.sample);
        if (convention::bytes_held(ours, i) == 0 && ours.samples[i].size > 0) {
            return d.kind + " (by design: libxmp keeps a sample the file holds none of at its header's size)";
        }
    }
    if (lists_128_or_above(ours)) {
        return d.kind + " (a list entry of 128 or more)";
    }
    return d.kind + " (unexplained)";
}

}  // namespace

int main(int argc, char** argv) {
    std::int32_t rounds = 10, batch = 200;
    std::uint32_t seed = 1;
    fs::path keep;
    std::vector<seed_module> seeds;
    for (const tag_module& m : tag_modules()) seeds.push_back({m.tag.empty() ? "15-sample" : m.tag, m.module.bytes});
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--batch" && i + 1 < argc) {
            batch = std::atoi(argv[++i]);
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else {
            seeds.push_back({fs::path(arg).filename().string(), file_bytes(arg)});
        }
    }
    mutator mutate{std::mt19937(seed)};
    std::map<std::string, tally> kinds;
    std::int64_t mixtures = 0, agreeing = 0, modules_here = 0, modules_there = 0;
    // The files both players refuse, and how the reading takes them.
    std::int64_t both_refuse = 0, both_refuse_unplayable = 0, both_refuse_not_module = 0, unplayable_here = 0;
    std::map<std::string, tally> broken;
    for (std::int32_t round = 0; round < rounds; ++round) {
        const scratch_folder folder;
        std::vector<mixture> made;
        for (std::int32_t i = 0; i < batch; ++i) {
            const seed_module& from = seeds[static_cast<std::size_t>(mutate.below(static_cast<std::int32_t>(seeds.size())))];
            mixture m{from.name + ":", from.bytes};
            const std::int32_t steps = 1 + mutate.below(3);
            for (std::int32_t s = 0; s < steps; ++s) mutate.mutate(m);
            write_file(folder.path / ("m" + std::to_string(i) + ".mod"), m.bytes);
            made.push_back(std::move(m));
        }
        const std::map<std::string, json_reading> readings = read_folder_with_index(BELVANE_INDEX_PATH, folder.path);
        if (readings.size() != made.size()) {
            std::fprintf(stderr, "xmp_differential: belvane-index read %zu of %zu files\n", readings.size(), made.size());
            return 1;
        }
        for (std::size_t i = 0; i < made.size(); ++i) {
            const json_reading& ours = readings.at("m" + std::to_string(i) + ".mod");
            const xmp_reading theirs = read_with_libxmp(made[i].bytes);
            ++mixtures;
            modules_here += ours.module;
            modules_there += theirs.mod_family();
            const std::vector<disagreement> found = compare_readings(ours, theirs);
#if BELVANE_WITH_LIBOPENMPT
            const bool openmpt_reads = read_with_libopenmpt(made[i].bytes).read;
            const bool refused = !openmpt_reads && !theirs.mod_family();
            both_refuse += refused;
            both_refuse_unplayable += refused && !ours.unplayable.empty();
            both_refuse_not_module += refused && !ours.module;
            unplayable_here += !ours.unplayable.empty();
            std::string broke;
            // FLT8 and EXO8 store each pattern as two halves, and libxmp counts the halves a list
            // of odd entries or entries from 128 names its own way: where the file ends is then
            // not where the reading says, a difference the reading keeps.
            const std::string tag = tag_of(made[i].bytes);
            const std::string halves = tag == "FLT8" || tag == "EXO8" ? " (known: " + tag + "'s halves)" : "";
            if (refused && ours.songs > 0) {
                broke = std::string("both refuse it, songs here") +
                        (ours.file_size < ours.header_size ? " (the file ends inside its patterns)" : "") + halves;
            } else if (ours.songs == 0 && ours.module && !refused) {
                broke = std::string("no songs here, ") + (openmpt_reads ? "libopenmpt" : "libxmp") + " reads it" + halves;
            }
            if (!broke.empty()) {
                tally& t = broken[broke];
                if (t.count++ == 0) {
                    t.recipe = made[i].recipe;
                    t.bytes = made[i].bytes;
                }
            }
#endif
            if (found.empty()) ++agreeing;
            // Each kind once per mixture.
            std::map<std::string, const disagreement*> once;
            for (const disagreement& d : found) once.emplace(classify(d, ours, theirs, made[i].bytes), &d);
            for (const auto& [kind, d] : once) {
                tally& t = kinds[kind];
                if (t.count++ == 0) {
                    t.recipe = made[i].recipe;
                    t.detail = d->detail;
                    t.bytes = made[i].bytes;
                }
            }
        }
    }
    std::printf("%lld mixtures: %lld agree; modules here %lld, in libxmp's MOD family %lld\n",
                static_cast<long long>(mixtures), static_cast<long long>(agreeing),
                static_cast<long long>(modules_here), static_cast<long long>(modules_there));
#if BELVANE_WITH_LIBOPENMPT
    std::printf("both players refuse %lld: %lld not a module here, %lld a module no player plays here; "
                "%lld unplayable here in all\n",
                static_cast<long long>(both_refuse), static_cast<long long>(both_refuse_not_module),
                static_cast<long long>(both_refuse_unplayable), static_cast<long long>(unplayable_here));
#endif
    bool check_broken = false;
    for (const auto& [kind, t] : broken) {
        std::printf("%8lld  %s\n          e.g. %s\n", static_cast<long long>(t.count), kind.c_str(), t.recipe.c_str());
        if (kind.find("known") == std::string::npos) check_broken = true;
    }
    std::int32_t example = 0;
    for (const auto& [kind, t] : kinds) {
        std::printf("%8lld  %s\n          e.g. %s: %s\n", static_cast<long long>(t.count), kind.c_str(),
                    t.recipe.c_str(), t.detail.c_str());
        if (!keep.empty()) {
            fs::create_directories(keep);
            write_file(keep / ("example-" + std::to_string(++example) + ".mod"), t.bytes);
        }
    }
    for (const auto& [kind, t] : broken) {
        if (!keep.empty()) write_file(keep / ("broken-" + std::to_string(++example) + ".mod"), t.bytes);
    }
    return check_broken ? 3 : 0;
}
