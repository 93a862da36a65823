// The analysis of one loaded module, in the order its figures depend on each other.
#include <algorithm>

#include "analysis/module_analysis.hpp"

namespace belvane {

void analyse_module(module_analysis& analysis, const module_image& image,
                    std::int32_t file_length) {
    period_table periods;
    fill_period_table(periods);
    module_summary& summary = analysis.summary;
    summary = module_summary{};
    summary.file_length = file_length;
    summary.head_size = detect_header_size(image);
    read_song_record(analysis.song, summary, image);
    analysis.samples = sample_table{};
    read_samples(analysis.samples, summary, image);
    analyse_pattern_list(analysis.song, summary);
    scan_patterns(summary, analysis.counters, image, periods);
}

std::int32_t pattern_bytes_of(const module_summary& summary) {
    return pattern_bytes / 4 * summary.channels;
}

std::int32_t header_and_pattern_bytes(const module_summary& summary) {
    return summary.head_size + pattern_bytes_of(summary) * summary.stored_patterns;
}

position_range beside_positions(const song_record& song, const module_summary& summary) {
    if (summary.beside_count <= 0) return {};
    // A negative song length would start the range before the list; only real positions
    // count, and the range never ends past the last non-zero entry.
    const std::int32_t first = std::max<std::int32_t>(0, song.song_length);
    const std::int32_t end = std::min<std::int32_t>(pattern_list_entries,
                                                    song.song_length + summary.beside_count);
    return {first, std::max(first, end)};
}

}  // namespace belvane
