// Inside the player's reading: the layout a module's tag and patterns give, and its cells as
// stored, which the reading of the format fills and the walk of the songs reads.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "playback/playback.hpp"

namespace belvane {

inline constexpr std::int32_t no_order = -1;

// What the tag (and, for a few, the patterns) say about how the module plays.
struct play_format {
    std::int32_t channels = 0;
    bool fifteen_samples = false;
    bool flt8 = false;          // Startrekker's 8 channels: two 4-channel patterns side by side
    bool startrekker = false;   // FLTx, EXOx: no E commands, and Fxx always sets the speed
    bool noise_tracker = false; // Dxx breaks to row 0 whatever its parameter
    bool mk = false;            // tagged M.K.
    bool vblank = false;        // Fxx from 32 up sets the speed, not the BPM
    bool soundtracker_effects = false;  // 15-sample: only arpeggio and slides
    bool soundtracker_breaks = false;   // 15-sample: Dxx is a break to row 0, not a slide
    double initial_bpm = 125.0;
    std::int32_t header_size = header_size_31;
    std::int32_t orders = 0;    // list positions played
    std::int32_t restart = 0;   // where the song goes on after the last position
    std::int32_t stored_patterns = 0;  // as stored, each channels x 64 cells (FLT8: 4)
    std::int32_t whole_patterns = pattern_list_entries * 2;  // patterns at or past this play empty
    std::array<std::uint8_t, pattern_list_entries> list{};
};

inline std::int32_t pattern_data_bytes(const play_format& format) {
    const std::int32_t stored_channels = format.flt8 ? 4 : format.channels;
    return format.stored_patterns * stored_channels * rows_per_pattern * cell_bytes;
}

// The stored pattern data, as far as the image holds it: taken once through the bounds-checked
// span, so that the walk reads its cells without checking each byte.
struct pattern_data {
    const std::uint8_t* bytes = nullptr;
    std::int32_t length = 0;
};

inline pattern_data pattern_data_of(const module_image& image, const play_format& format) {
    pattern_data data;
    const std::int32_t present =
        std::clamp(image.length - format.header_size, 0, pattern_data_bytes(format));
    data.bytes = present > 0 ? image_span(image, format.header_size, present) : nullptr;
    data.length = data.bytes != nullptr ? present : 0;
    return data;
}

// A cell's four bytes as stored; outside the data they read as zero, an empty cell.
struct cell_bytes_read {
    std::uint8_t byte[4];
    std::int32_t command() const { return byte[2] & 0x0F; }
    std::int32_t parameter() const { return byte[3]; }
    std::int32_t period() const { return (byte[0] & 0x0F) << 8 | byte[1]; }
    bool empty() const { return (byte[0] | byte[1] | byte[2] | byte[3]) == 0; }
};

inline cell_bytes_read cell_at(const pattern_data& data, std::int32_t offset) {
    cell_bytes_read cell;
    if (offset + cell_bytes <= data.length) {
        std::memcpy(cell.byte, data.bytes + offset, cell_bytes);
    } else {
        for (std::int32_t i = 0; i < cell_bytes; ++i) {
            cell.byte[i] = offset + i < data.length ? data.bytes[offset + i] : 0;
        }
    }
    return cell;
}

inline cell_bytes_read read_cell(const pattern_data& data, const play_format& format,
                          std::int32_t pattern, std::int32_t row, std::int32_t channel) {
    if (format.flt8) {
        const std::int32_t stored = pattern * 2 + channel / 4;
        return cell_at(data, ((stored * rows_per_pattern + row) * 4 + channel % 4) * cell_bytes);
    }
    return cell_at(data, ((pattern * rows_per_pattern + row) * format.channels + channel) * cell_bytes);
}

// The row's cells side by side, when they lie wholly inside the data (and FLT8 does not split
// them in two); nullptr otherwise.
inline const std::uint8_t* whole_row(const pattern_data& data, const play_format& format,
                              std::int32_t pattern, std::int32_t row) {
    if (format.flt8) return nullptr;
    const std::int32_t offset = (pattern * rows_per_pattern + row) * format.channels * cell_bytes;
    return offset + format.channels * cell_bytes <= data.length ? data.bytes + offset : nullptr;
}

// Whether any byte of the row lies inside the data; a row past its end is empty.
inline bool row_present(const pattern_data& data, const play_format& format, std::int32_t pattern,
                 std::int32_t row) {
    const std::int32_t first_offset =
        format.flt8 ? ((pattern * 2 * rows_per_pattern + row) * 4) * cell_bytes
                    : (pattern * rows_per_pattern + row) * format.channels * cell_bytes;
    return first_offset < data.length;
}

// Walks every song from the start of the list and each position no earlier song reached.
void play_songs(const module_image& image, const play_format& format, playback_reading& reading);

}  // namespace belvane
