// The analysis of one loaded module, in the order its figures depend on each other.
#include "module_analysis.hpp"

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

}  // namespace belvane
