// The tag table players share, and the analysis in a player's layout.
#include "analysis/module_layout.hpp"

#include <cstring>

namespace belvane {

namespace {

bool tag_is(const std::uint8_t* tag, const char* text) { return std::memcmp(tag, text, tag_bytes) == 0; }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Returns the channel count the tag names, or 0 when nothing matches, and sets the flags in
// `reading` that go with the matched tag. The comparisons are exact, so letter case matters.
std::int32_t tag_channels(const std::uint8_t* tag, layout_tag_reading& reading) {
    if (tag_is(tag, "M.K.") || tag_is(tag, "M!K!") || tag_is(tag, "PATT") || tag_is(tag, "NSMS") ||
        tag_is(tag, "LARD")) {
        return 4;
    }
    if (tag_is(tag, "M&K!") || tag_is(tag, "FEST") || tag_is(tag, "N.T.")) {
        reading.noise_tracker = true;
        return 4;
    }
    if (tag_is(tag, "OKTA") || tag_is(tag, "OCTA") || tag_is(tag, "CD81")) return 8;
    if (tag_is(tag, "CD61")) return 6;
    if (std::memcmp(tag, "FA0", 3) == 0 && tag[3] >= '4' && tag[3] <= '8') return tag[3] - '0';
    // The flags follow the digit and not the prefix: EXO8 sets flt8 just as FLT8 does.
    if ((std::memcmp(tag, "FLT", 3) == 0 || std::memcmp(tag, "EXO", 3) == 0) && tag[3] >= '4' &&
        tag[3] <= '9') {
        reading.startrekker = true;
        reading.flt8 = tag[3] == '8';
        return tag[3] - '0';
    }
    if (tag[0] >= '1' && tag[0] <= '9' && std::memcmp(tag + 1, "CHN", 3) == 0) return tag[0] - '0';
    // The first digit is never 0, so the result runs from 10 to 99: "16CH" gives 1 * 10 + 6 = 16.
    if (tag[0] >= '1' && tag[0] <= '9' && is_digit(tag[1]) &&
        (std::memcmp(tag + 2, "CH", 2) == 0 || std::memcmp(tag + 2, "CN", 2) == 0)) {
        return (tag[0] - '0') * 10 + (tag[1] - '0');
    }
    if (std::memcmp(tag, "TDZ", 3) == 0 && tag[3] >= '1' && tag[3] <= '9') return tag[3] - '0';
    return 0;
}

}  // namespace

// In an image that ends before the tag the bytes read as zero, match nothing and leave channels at
// 0.
layout_tag_reading read_layout_tag(const module_image& image) {
    std::uint8_t tag[tag_bytes];
    for (std::int32_t i = 0; i < tag_bytes; ++i) tag[i] = image_byte(image, layout_tag_offset + i);
    layout_tag_reading reading;
    reading.channels = tag_channels(tag, reading);
    reading.mk = tag_is(tag, "M.K.");
    return reading;
}

// flt8 is tested apart from the channels because analyse_played_module lets it override them and
// halves the list.
bool read_as_the_report_reads(const played_layout& layout, const module_image& image) {
    return layout.header_size == detect_header_size(image) && layout.channels == 4 && !layout.flt8;
}

void analyse_played_module(module_analysis& analysis, const module_image& image,
                           std::int32_t file_length, const played_layout& layout) {
    period_table periods;
    fill_period_table(periods);
    module_summary& summary = analysis.summary;
    summary = module_summary{};
    summary.file_length = file_length;
    // Set before the reads below, which derive their offsets from it: 1084 gives the song length
    // at 950 and 31 samples, 600 gives 470 and 15.
    summary.head_size = layout.header_size;
    summary.channels = layout.flt8 ? 8 : layout.channels;
    read_song_record(analysis.song, summary, image);
    if (layout.flt8) {
        // FLT8 lists only even numbers, each naming a pair of stored 4-channel patterns that
        // players join into one of 8 channels: the list counts the pairs.
        for (std::int8_t& entry : analysis.song.pattern_list) {
            // Negative entries stay as they are: -1 / 2 would be 0 and mark pattern 0 as used. A
            // highest entry of 6 becomes 3, so 4 pairs of 2048 bytes are stored.
            if (entry > 0) entry = static_cast<std::int8_t>(entry / 2);
        }
    }
    // A 15-sample module fills only the first 15 records, so the rest must not keep an earlier
    // module's values.
    analysis.samples = sample_table{};
    read_samples(analysis.samples, summary, image);
    analyse_pattern_list(analysis.song, summary);
    scan_patterns(summary, analysis.counters, image, periods);
}

}  // namespace belvane
