// scan_patterns against a literal scan of the same cells: each cell read through the byte
// accessor and its note found by searching the 37 periods, as the MOD format describes it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "analysis/module_analysis.hpp"

using namespace belvane;

namespace {

// A 31-sample module with 128 stored patterns of random cells.
module_image random_module() {
    module_image image;
    image.length = analysable_bytes;
    image.bytes.reset(new std::uint8_t[analysable_bytes]);
    std::mt19937 random(2026);
    for (std::int32_t i = 0; i < image.length; ++i) image.bytes[i] = static_cast<std::uint8_t>(random());
    image.bytes[layout_tag_offset] = layout_tag_letter;
    std::memset(image.bytes.get() + 952, 127, pattern_list_entries);
    return image;
}

void literal_scan(const module_summary& summary, counter_table& counters,
                  const module_image& image, const period_table& periods) {
    counters.slot.fill(0);
    for (std::int32_t q = 0; q < summary.stored_patterns; ++q) {
        for (std::int32_t c = 0; c < cells_per_pattern; ++c) {
            const std::int32_t at = summary.head_size + pattern_bytes * q + cell_bytes * c;
            const std::int32_t b0 = image_byte(image, at);
            const std::int32_t b1 = image_byte(image, at + 1);
            const std::int32_t b2 = image_byte(image, at + 2);
            const std::int32_t b3 = image_byte(image, at + 3);
            count_effect(b2 & 0x0F, b3, counters);
            const std::int32_t sample = (b0 & 0xF0) | (b2 >> 4);
            if (sample != 0 && sample <= max_samples) ++counters.slot[slot_sample_base + sample];
            count_note((b0 & 0x0F) * 256 + b1, counters, periods);
        }
    }
}

// The same with cells as trackers leave them: a third empty, notes from the period table,
// samples in use, any effect.
module_image typical_module() {
    module_image image = random_module();
    std::mt19937 random(2027);
    period_table periods;
    fill_period_table(periods);
    for (std::int32_t at = header_size_31; at + cell_bytes <= image.length; at += cell_bytes) {
        std::uint8_t* cell = image.bytes.get() + at;
        if (random() % 3 == 0) {
            std::memset(cell, 0, cell_bytes);
            continue;
        }
        const std::int32_t period = periods.period[1 + random() % (period_entries - 1)];
        const std::int32_t sample = 1 + static_cast<std::int32_t>(random() % max_samples);
        cell[0] = static_cast<std::uint8_t>((sample & 0xF0) | (period >> 8));
        cell[1] = static_cast<std::uint8_t>(period & 0xFF);
        cell[2] = static_cast<std::uint8_t>((sample & 0x0F) << 4 | (random() % 16));
        cell[3] = static_cast<std::uint8_t>(random());
    }
    return image;
}

module_summary summary_of(const module_image& image) {
    module_summary summary;
    summary.head_size = detect_header_size(image);
    summary.stored_patterns = pattern_list_entries;
    return summary;
}

template <void (*scan)(const module_summary&, counter_table&, const module_image&,
                       const period_table&),
          module_image (*make)()>
void run_scan(benchmark::State& state) {
    const module_image image = make();
    const module_summary summary = summary_of(image);
    period_table periods;
    fill_period_table(periods);
    counter_table counters;
    for (auto _ : state) {
        scan(summary, counters, image, periods);
        benchmark::DoNotOptimize(counters);
    }
    state.SetItemsProcessed(state.iterations() * pattern_list_entries * cells_per_pattern);
}

void scan_patterns_fast(const module_summary& summary, counter_table& counters,
                        const module_image& image, const period_table& periods) {
    scan_patterns(summary, counters, image, periods);
}

BENCHMARK(run_scan<scan_patterns_fast, random_module>)->Name("scan_patterns");
BENCHMARK(run_scan<scan_patterns_fast, typical_module>)->Name("scan_patterns_typical");
BENCHMARK(run_scan<literal_scan, random_module>)->Name("literal_scan");

}  // namespace

BENCHMARK_MAIN();
