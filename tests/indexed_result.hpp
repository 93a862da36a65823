// A module read as belvane-index reads a file, for the tests that store results by hand: the
// text report's reading, the player's, whether players take the file for a module and, where
// they read it otherwise than the report, the figures of their layout.
#pragma once

#include <string>

#include "record/collection_record.hpp"
#include "tests/module_builder.hpp"
#include "analysis/module_layout.hpp"
#include "playback/playback.hpp"

inline module_result indexed_result(const std::string& path, const module_builder& module,
                                    std::int64_t mtime_ns = 1) {
    module_result result;
    result.path = path;
    result.mtime_ns = mtime_ns;
    result.file_size = static_cast<std::int64_t>(module.bytes.size());
    const module_image image = module.image();
    analyse_module(result.analysis, image, image.length);
    read_playback(image, image.length, result.playback);
    result.verdict = judge_module(image, image.length, result.playback);
    const played_layout layout = layout_of(result.playback);
    if (result.verdict.module && !read_as_the_report_reads(layout, image)) {
        analyse_played_module(result.played, image, image.length, layout);
        result.played_differs = true;
    }
    if (sample_count(facts_of(result).summary) == max_samples) {
        image_text(image, layout_tag_offset, tag_bytes, result.layout_tag.data());
    }
    result.analysed = true;
    return result;
}
