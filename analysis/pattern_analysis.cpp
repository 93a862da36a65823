// The pattern list (stored, beside and unused patterns) and the cell counts.
#include <algorithm>

#include "analysis/module_analysis.hpp"

namespace belvane {

namespace {

// ProTracker periods at finetune 0, C-3 to B-5; entry 0 is the empty note.
constexpr std::array<std::int32_t, period_entries> standard_periods = {
    0,
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

}  // namespace

void fill_period_table(period_table& periods) { periods.period = standard_periods; }

void analyse_pattern_list(const song_record& song, module_summary& summary) {
    summary.stored_patterns = count_stored_patterns(song.pattern_list);
    summary.beside_count = count_beside(song);
    find_unused_patterns(song.pattern_list, summary);
}

std::int32_t count_stored_patterns(const std::array<std::int8_t, pattern_list_entries>& list) {
    // All 128 entries count, also those after the song's end: trackers store every pattern
    // up to the highest number the list holds. Negative entries never raise it.
    std::int32_t largest = 0;
    for (const std::int8_t entry : list) {
        if (entry > largest) largest = entry;
    }
    return largest + 1;
}

std::int32_t count_beside(const song_record& song) {
    for (std::int32_t p = pattern_list_entries - 1; p >= 0; --p) {
        if (song.pattern_list[p] != 0) return p + 1 - song.song_length;
    }
    return 0;
}

void find_unused_patterns(const std::array<std::int8_t, pattern_list_entries>& list,
                          module_summary& summary) {
    std::array<bool, pattern_list_entries> used{};
    for (const std::int8_t entry : list) {
        if (entry >= 0) used[entry] = true;
    }
    summary.unused_count = 0;
    for (std::int32_t n = 0; n < summary.stored_patterns; ++n) {
        if (!used[n]) summary.unused_list[summary.unused_count++] = static_cast<std::int8_t>(n);
    }
}

namespace {

// Counters plus one slot that takes what the table has no counter for (effect command 0
// without parameter, sample number 0 or above 31), so that each cell is three increments
// without a branch.
constexpr std::int32_t discard_slot = counter_slots;
using tally = std::array<std::int32_t, counter_slots + 1>;

constexpr std::int32_t effect_slot(std::int32_t command, std::int32_t parameter) {
    if (command == 0) return parameter != 0 ? slot_arpeggio : discard_slot;
    if (command <= 13) return command;
    if (command == 14) return slot_extended_first + (parameter >> 4);
    return parameter <= 31 ? slot_set_speed : slot_set_bpm;
}

// The slot of every effect, indexed by command << 8 | parameter.
constexpr std::array<std::uint8_t, 4096> effect_slot_table() {
    std::array<std::uint8_t, 4096> table{};
    for (std::int32_t i = 0; i < 4096; ++i) {
        table[i] = static_cast<std::uint8_t>(effect_slot(i >> 8, i & 0xFF));
    }
    return table;
}

// The slot of every sample number 0 to 255: samples 1 to 31 have one, the rest none.
constexpr std::array<std::uint8_t, 256> sample_slot_table() {
    std::array<std::uint8_t, 256> table{};
    for (std::int32_t s = 0; s < 256; ++s) {
        table[s] = static_cast<std::uint8_t>(s != 0 && s <= max_samples ? slot_sample_base + s
                                                                         : discard_slot);
    }
    return table;
}

constexpr std::array<std::uint8_t, 4096> effect_slots = effect_slot_table();
constexpr std::array<std::uint8_t, 256> sample_slots = sample_slot_table();

// The slot of every possible period, 0 to 4095, as count_note would find it: prepared once
// per scan so that each cell costs one lookup instead of a search through the 37 periods.
using note_lookup = std::array<std::uint8_t, 4096>;

void prepare_note_lookup(note_lookup& lookup, const period_table& periods) {
    lookup.fill(slot_unknown_note);
    // From the last entry down, so that a period listed twice keeps its first slot, as in
    // the search.
    for (std::int32_t k = period_entries - 1; k >= 0; --k) {
        const std::int32_t period = periods.period[k];
        if (period >= 0 && period < static_cast<std::int32_t>(lookup.size())) {
            lookup[period] = static_cast<std::uint8_t>(slot_no_note + k);
        }
    }
}

}  // namespace

void scan_patterns(const module_summary& summary, counter_table& counters,
                   const module_image& image, const period_table& periods) {
    counters.slot.fill(0);
    note_lookup note_slots;
    prepare_note_lookup(note_slots, periods);
    // Only cells that lie wholly inside the image are counted: a cell cut short by the end
    // of the file, and everything after it, describes bytes the file does not hold.
    const std::int32_t available = image.length > summary.head_size
                                       ? (image.length - summary.head_size) / cell_bytes
                                       : 0;
    const std::int32_t cells = std::min(available, pattern_bytes_of(summary) / cell_bytes *
                                                       std::max(summary.stored_patterns, 0));
    const std::uint8_t* cell = image_span(image, summary.head_size, cells * cell_bytes);
    if (cell == nullptr) return;
    tally counts{};
    for (std::int32_t c = 0; c < cells; ++c, cell += cell_bytes) {
        ++counts[effect_slots[(cell[2] & 0x0F) << 8 | cell[3]]];
        ++counts[sample_slots[(cell[0] & 0xF0) | (cell[2] >> 4)]];
        ++counts[note_slots[(cell[0] & 0x0F) << 8 | cell[1]]];
    }
    std::copy(counts.begin(), counts.begin() + counter_slots, counters.slot.begin());
}

void count_effect(std::int32_t command, std::int32_t parameter, counter_table& counters) {
    const std::int32_t slot = effect_slot(command, parameter);
    if (slot != discard_slot) ++counters.slot[slot];
}

void count_note(std::int32_t period, counter_table& counters, const period_table& periods) {
    for (std::int32_t k = 0; k < period_entries; ++k) {
        if (period == periods.period[k]) {
            ++counters.slot[slot_no_note + k];
            return;
        }
    }
    ++counters.slot[slot_unknown_note];
}

}  // namespace belvane
