// The MOD layouts as players read them: the tag at offset 1080 names the channels of a
// 31-sample module, and a file without a known tag is SoundTracker's 15-sample layout. The
// text report reads the layouts by its own older rule (detect_header_size); the player's
// reading, the identities and the collection's facts read them from here.
#pragma once

#include <cstdint>

#include "analysis/module_analysis.hpp"

namespace belvane {

inline constexpr std::int32_t rows_per_pattern = 64;
// 99CH is the largest tag.
inline constexpr std::int32_t most_channels = 99;
// Offsets of the 31-sample layout: the song length, the restart byte, then the pattern list.
inline constexpr std::int32_t song_length_offset_31 = header_size_31 - 134;  // 950
inline constexpr std::int32_t restart_offset_31 = song_length_offset_31 + 1;
// The 15-sample layout's restart byte is its tempo.
inline constexpr std::int32_t tempo_offset_15 = song_length_offset_15 + 1;
inline constexpr std::int32_t tag_bytes = 4;

// What the four bytes at offset 1080 tell a player.
struct layout_tag_reading {
    std::int32_t channels = 0;   // 0: no player knows the tag
    bool noise_tracker = false;  // M&K!, FEST, N.T.: Dxx breaks to row 0
    bool startrekker = false;    // FLTx, EXOx: no E commands, and Fxx always sets the speed
    bool flt8 = false;           // FLT8: two 4-channel patterns side by side
    bool mk = false;             // exactly M.K.
};

layout_tag_reading read_layout_tag(const module_image& image);

// The layout a player reads a module with, and the figures of the module read so.
struct played_layout {
    std::int32_t header_size = header_size_31;  // header_size_31 or header_size_15
    std::int32_t channels = 4;
    bool flt8 = false;  // list entries name pairs of stored 4-channel patterns
};

// True when `layout` reads the file as the text report does: the report's header size on 4
// channels. Then analyse_played_module gives exactly analyse_module's figures.
bool read_as_the_report_reads(const played_layout& layout, const module_image& image);

// The analysis of analyse_module in `layout`: the header, sample table, song bytes and list at
// the layout's offsets, patterns of `channels` cells a row (FLT8's pairs joined, so that the
// list and the stored patterns count pairs), every channel's cells counted, and the size
// check at that pattern size.
void analyse_played_module(module_analysis& analysis, const module_image& image,
                           std::int32_t file_length, const played_layout& layout);

}  // namespace belvane
