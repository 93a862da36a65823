// The module header: layout, title, song bytes, pattern list and sample headers.
#include "analysis/module_analysis.hpp"

namespace belvane {

std::int32_t detect_header_size(const module_image& image) {
    // Only the first letter of the tag is looked at, so "M.K.", "M!K!" and "M&K!" all
    // select the 31-sample layout; SoundTracker files have pattern data at this offset.
    return image_byte(image, layout_tag_offset) == layout_tag_letter ? header_size_31
                                                                      : header_size_15;
}

void read_song_record(song_record& song, module_summary& summary, const module_image& image) {
    image_text(image, 0, title_length, song.title.data());
    summary.length_offset = summary.head_size == header_size_15 ? song_length_offset_15
                                                                : summary.head_size - 134;
    // The song bytes and the list entries are signed: 0x80 and above read as negative.
    song.song_length = static_cast<std::int8_t>(image_byte(image, summary.length_offset));
    song.restart_byte = static_cast<std::int8_t>(image_byte(image, summary.length_offset + 1));
    for (std::int32_t i = 0; i < pattern_list_entries; ++i) {
        song.pattern_list[i] =
            static_cast<std::int8_t>(image_byte(image, summary.length_offset + 2 + i));
    }
}

std::int32_t sample_count(const module_summary& summary) {
    return (summary.head_size - 150) / sample_header_bytes;
}

void read_samples(sample_table& samples, module_summary& summary, const module_image& image) {
    summary.sample_bytes = 0;
    const std::int32_t count = sample_count(summary);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t p = first_sample_offset + sample_header_bytes * i;
        sample_record& sample = samples[i];
        image_text(image, p, sample_name_length, sample.name.data());
        // Lengths are stored in 2-byte words, read unsigned.
        sample.size = image_word(image, p + 22) * 2;
        // Finetune is a signed nibble, yet 8 stays 8: only 9 and above wrap to negative.
        const std::int32_t finetune = image_byte(image, p + 24);
        sample.finetune = finetune <= 8 ? finetune : finetune - 16;
        sample.volume = image_byte(image, p + 25);
        sample.loop_start = image_word(image, p + 26) * 2;
        sample.loop_size = image_word(image, p + 28) * 2;
        summary.sample_bytes += sample.size;
    }
}

}  // namespace belvane
