// Modules whose patterns or sample headers are damaged, each with what libopenmpt and libxmp
// make of it, as they were seen to: libopenmpt (0.6) plays the cells the file lacks as empty
// ones and refuses 31 sample headers holding more than 40 marks of garbage (a volume above 64,
// a finetune byte above 15, a loop start beyond twice the length: one mark each); libxmp (4.5)
// loads no file that ends inside its stored patterns, by one byte or by all of them, nor a tag
// it does not know (OCTA), and for tags such as M.K. refuses any volume above 64 or finetune
// byte above 15. No player plays a
// module that both refuse; the player's reading gives such a module no songs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/module_builder.hpp"

struct unplayable_case {
    std::string name;
    module_builder module;
    std::int32_t channels;  // as the player's reading gives them; 0: not a module
    bool libopenmpt_reads;
    bool libxmp_loads;
    bool played;  // the reading has songs
};

// Volume 65 and finetune byte 16 in the first `samples` headers: two marks each.
inline module_builder& garbage_headers(module_builder& m, std::int32_t samples) {
    for (std::int32_t s = 0; s < samples; ++s) {
        const std::int32_t at = first_sample_offset + sample_header_bytes * s;
        m.byte(at + 24, 16).byte(at + 25, 65);
    }
    return m;
}

// `patterns` patterns of `channels` channels under `tag`, each listed once, one sample that
// sounds, and the file as long as the patterns minus `missing` bytes (no sample data).
inline module_builder cut_module(const char* tag, std::int32_t channels, std::int32_t patterns, std::int32_t missing) {
    module_builder m = module_builder::with_channels(tag, channels, patterns);
    m.sample(1, "tone", 16, 0, 64, 0, 1);
    std::vector<std::uint8_t> list;
    for (std::int32_t p = 0; p < patterns; ++p) list.push_back(static_cast<std::uint8_t>(p));
    m.song(static_cast<std::uint8_t>(patterns), 0, list);
    m.resize(m.bytes.size() - static_cast<std::size_t>(missing));
    return m;
}

inline std::vector<unplayable_case> unplayable_cases() {
    std::vector<unplayable_case> cases;
    const std::int32_t pattern_6 = 64 * 6 * 4;

    // The header alone, 127 patterns listed: libopenmpt plays 127 empty patterns, libxmp
    // refuses. One player plays it.
    module_builder header_only = cut_module("6CHN", 6, 127, 127 * pattern_6);
    cases.push_back({"6CHN, no pattern in the file", header_only, 6, true, false, true});
    // With 21 headers of garbage (42 marks), libopenmpt refuses too.
    module_builder garbage = header_only;
    garbage_headers(garbage, 21);
    cases.push_back({"6CHN, no pattern in the file, garbage in 21 sample headers", garbage, 6, false, false, false});
    // 20 such headers are 40 marks, as many as libopenmpt takes.
    module_builder forty = header_only;
    garbage_headers(forty, 20);
    cases.push_back({"6CHN, no pattern in the file, garbage in 20 sample headers", forty, 6, true, false, true});
    // A list of entries 128 and above only: one stored pattern, which the file lacks.
    module_builder no_valid_entry = cut_module("6CHN", 6, 1, pattern_6);
    no_valid_entry.song(91, 0, std::vector<std::uint8_t>(128, 0x80));
    garbage_headers(no_valid_entry, 31);
    cases.push_back({"6CHN, no list entry below 128, no pattern in the file, garbage headers", no_valid_entry, 6,
                     false, false, false});

    // The last pattern one byte short.
    module_builder cut_mk = cut_module("M.K.", 4, 2, 1);
    cases.push_back({"M.K., the last pattern one byte short", cut_mk, 4, true, false, true});
    module_builder cut_mk_garbage = cut_mk;
    garbage_headers(cut_mk_garbage, 31);
    cases.push_back({"M.K., the last pattern one byte short, garbage headers", cut_mk_garbage, 4, false, false, false});
    // Every pattern there: libxmp loads a 6CHN module whatever its headers...
    module_builder whole_6 = cut_module("6CHN", 6, 2, 0);
    garbage_headers(whole_6, 31);
    cases.push_back({"6CHN, every pattern there, garbage headers", whole_6, 6, false, true, true});
    // ...but refuses an M.K. module's volume above 64 or finetune above 15, so no player plays
    // that one, whole as it is.
    module_builder whole_mk = cut_module("M.K.", 4, 2, 0);
    garbage_headers(whole_mk, 31);
    cases.push_back({"M.K., every pattern there, garbage headers", whole_mk, 4, false, false, false});
    // One header out of bounds under M.K. is enough for libxmp, not for libopenmpt.
    module_builder one_bad_mk = cut_module("M.K.", 4, 2, 0);
    garbage_headers(one_bad_mk, 1);
    cases.push_back({"M.K., every pattern there, garbage in 1 sample header", one_bad_mk, 4, true, false, true});
    // A tag libxmp does not load at all: libopenmpt's refusal of the headers is the last word.
    module_builder whole_octa = cut_module("OCTA", 8, 1, 0);
    garbage_headers(whole_octa, 31);
    cases.push_back({"OCTA, every pattern there, garbage headers", whole_octa, 8, false, false, false});
    module_builder clean_octa = cut_module("OCTA", 8, 1, 0);
    cases.push_back({"OCTA, every pattern there", clean_octa, 8, true, false, true});
    // M&K! with garbage headers: libxmp takes it for another format's (His Master's Noise), not
    // for a MOD module.
    module_builder whole_hmn = cut_module("M&K!", 4, 2, 0);
    garbage_headers(whole_hmn, 31);
    cases.push_back({"M&K!, every pattern there, garbage headers", whole_hmn, 4, false, false, false});

    // FLT8 stores each pattern as two 4-channel halves: list entries 0 and 2 name halves 0 to 3.
    module_builder flt8 = module_builder::with_channels("FLT8", 4, 4);
    flt8.sample(1, "tone", 16, 0, 64, 0, 1);
    flt8.song(2, 0, {0, 2});
    module_builder flt8_cut = flt8;
    flt8_cut.resize(flt8.bytes.size() - 1);
    cases.push_back({"FLT8, the last half one byte short", flt8_cut, 8, true, false, true});
    garbage_headers(flt8_cut, 31);
    cases.push_back({"FLT8, the last half one byte short, garbage headers", flt8_cut, 8, false, false, false});
    module_builder flt8_header = flt8;
    flt8_header.resize(header_size_31);
    garbage_headers(flt8_header, 31);
    cases.push_back({"FLT8, no half in the file, garbage headers", flt8_header, 8, false, false, false});

    // Samples the file does not hold: both players load the patterns all the same.
    module_builder no_samples = cut_module("M.K.", 4, 1, 0);
    no_samples.sample(1, "long", 10000, 0, 64, 0, 1);
    cases.push_back({"M.K., every pattern there, no sample data", no_samples, 4, true, true, true});
    module_builder no_samples_6 = cut_module("6CHN", 6, 1, 0);
    no_samples_6.sample(1, "long", 10000, 0, 64, 0, 1);
    garbage_headers(no_samples_6, 31);
    cases.push_back({"6CHN, every pattern there, no sample data, garbage headers", no_samples_6, 6, false, true, true});

    // The 15-sample layout: libopenmpt needs the first pattern whole, and plays a later one cut
    // short as an empty one; libxmp loads no file short of its patterns.
    module_builder soundtracker = module_builder::with_15_samples(2);
    soundtracker.sample(1, "tone", 16, 0, 64, 0, 1);
    soundtracker.song(2, 0, {0, 1});
    module_builder soundtracker_cut = soundtracker;
    soundtracker_cut.resize(soundtracker.bytes.size() - 1);
    cases.push_back({"15 samples, the last pattern one byte short", soundtracker_cut, 4, true, false, true});
    module_builder soundtracker_header = soundtracker;
    soundtracker_header.resize(header_size_15);
    cases.push_back({"15 samples, no pattern in the file", soundtracker_header, 0, false, false, false});
    return cases;
}
