// Builds MOD modules byte by byte in memory, for the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/module_analysis.hpp"

// The tests name the library's records and constants unqualified.
using namespace belvane;

struct module_builder {
    std::vector<std::uint8_t> bytes;
    std::int32_t head_size = header_size_31;
    std::int32_t channels = 4;  // cells per row, for effect()

    // A 31-sample module with tag "M.K." and room for `patterns` patterns, all zero.
    static module_builder with_31_samples(std::int32_t patterns) {
        module_builder m;
        m.bytes.assign(static_cast<std::size_t>(header_size_31 + pattern_bytes * patterns), 0);
        m.text(layout_tag_offset, "M.K.", 4);
        return m;
    }

    // A 31-sample module with `tag` and room for `patterns` patterns of `channels` channels.
    static module_builder with_channels(const char* tag, std::int32_t channels, std::int32_t patterns) {
        module_builder m;
        m.channels = channels;
        m.bytes.assign(static_cast<std::size_t>(header_size_31 + patterns * 64 * channels * cell_bytes), 0);
        m.text(layout_tag_offset, tag, 4);
        return m;
    }

    // A 15-sample module: no tag, pattern data from offset 600.
    static module_builder with_15_samples(std::int32_t patterns) {
        module_builder m;
        m.head_size = header_size_15;
        m.bytes.assign(static_cast<std::size_t>(header_size_15 + pattern_bytes * patterns), 0);
        return m;
    }

    std::int32_t length_offset() const { return head_size == header_size_15 ? 470 : 950; }

    module_builder& byte(std::int32_t offset, std::uint8_t value) {
        if (bytes.size() <= static_cast<std::size_t>(offset)) bytes.resize(offset + 1, 0);
        bytes[offset] = value;
        return *this;
    }

    module_builder& word(std::int32_t offset, std::int32_t value) {
        byte(offset, static_cast<std::uint8_t>(value >> 8));
        return byte(offset + 1, static_cast<std::uint8_t>(value & 0xFF));
    }

    // Copies `text` without its terminator, at most `field` bytes.
    module_builder& text(std::int32_t offset, const char* text, std::int32_t field) {
        for (std::int32_t i = 0; i < field && text[i] != 0; ++i) {
            byte(offset + i, static_cast<std::uint8_t>(text[i]));
        }
        return *this;
    }

    module_builder& title(const char* title) { return text(0, title, title_length); }

    // Sample number s (1 to 31), lengths in words as the header stores them.
    module_builder& sample(std::int32_t s, const char* name, std::int32_t length_words,
                           std::uint8_t finetune, std::uint8_t volume,
                           std::int32_t loop_start_words, std::int32_t loop_length_words) {
        const std::int32_t at = first_sample_offset + sample_header_bytes * (s - 1);
        text(at, name, sample_name_length);
        word(at + 22, length_words);
        byte(at + 24, finetune);
        byte(at + 25, volume);
        word(at + 26, loop_start_words);
        return word(at + 28, loop_length_words);
    }

    module_builder& song(std::uint8_t song_length, std::uint8_t restart,
                         const std::vector<std::uint8_t>& list) {
        byte(length_offset(), song_length);
        byte(length_offset() + 1, restart);
        for (std::size_t i = 0; i < list.size(); ++i) {
            byte(length_offset() + 2 + static_cast<std::int32_t>(i), list[i]);
        }
        return *this;
    }

    // The four raw bytes of cell c (0 to 255) of pattern q.
    module_builder& raw_cell(std::int32_t q, std::int32_t c, std::uint8_t b0, std::uint8_t b1,
                             std::uint8_t b2, std::uint8_t b3) {
        const std::int32_t at = head_size + pattern_bytes * q + cell_bytes * c;
        byte(at, b0).byte(at + 1, b1).byte(at + 2, b2);
        return byte(at + 3, b3);
    }

    module_builder& cell(std::int32_t q, std::int32_t c, std::int32_t sample, std::int32_t period,
                         std::int32_t command, std::int32_t parameter) {
        return raw_cell(q, c, static_cast<std::uint8_t>((sample & 0xF0) | (period >> 8)),
                        static_cast<std::uint8_t>(period & 0xFF),
                        static_cast<std::uint8_t>(((sample & 0x0F) << 4) | command),
                        static_cast<std::uint8_t>(parameter));
    }

    // A command without note or sample at `row` and `channel` of pattern q, whatever the channels.
    module_builder& effect(std::int32_t q, std::int32_t row, std::int32_t channel, std::int32_t command,
                           std::int32_t parameter) {
        const std::int32_t at = head_size + ((q * 64 + row) * channels + channel) * cell_bytes;
        byte(at, 0).byte(at + 1, 0).byte(at + 2, static_cast<std::uint8_t>(command));
        return byte(at + 3, static_cast<std::uint8_t>(parameter));
    }

    module_builder& resize(std::size_t length) {
        bytes.resize(length, 0);
        return *this;
    }

    module_image image() const;
};

// An image holding all of `size` bytes, as a whole file loaded.
inline module_image image_of(const std::uint8_t* bytes, std::size_t size) {
    module_image image;
    image.length = static_cast<std::int32_t>(size);
    image.bytes.reset(new std::uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(image.bytes.get(), bytes, size);
    return image;
}

inline module_image module_builder::image() const { return image_of(bytes.data(), bytes.size()); }

// Everything the analysis makes of one module, run in the tool's own order.
inline module_analysis analyse(const module_image& image) {
    module_analysis a;
    analyse_module(a, image, image.length);
    return a;
}

inline module_analysis analyse(const module_builder& module) { return analyse(module.image()); }
