// A player's reading of a MOD module: how many channels it plays on, and its songs (the first
// list position of each and how long it plays). It reads the same image as the analysis, as
// players read the format, and prints nothing.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/module_analysis.hpp"
#include "analysis/module_layout.hpp"

namespace belvane {

// Every list position can start a song of its own.
inline constexpr std::int32_t max_songs = pattern_list_entries;
// The songs of one module play this many rows at most, all together; a song still playing
// when they run out, and every song after it, is reported as endless. No real module comes
// near (128 positions of 64 rows are 8,192 rows; at speed 6 and 125 BPM, 1,048,576 rows last
// 35 hours), while one made to loop for ever, with pattern loops nested in every channel,
// would otherwise never end.
inline constexpr std::int32_t row_bound = 1048576;

struct song_timing {
    std::int32_t start = 0;        // list position where the song begins
    std::int64_t duration_ms = 0;  // whole milliseconds, rounded to nearest; 0 when endless
    bool endless = false;          // reached row_bound before it ended
};

// libopenmpt refuses a 31-sample module whose sample headers hold more marks of garbage than
// this: one for each volume above 64, each finetune byte above 15, each loop start (in words)
// beyond twice its sample's length.
inline constexpr std::int32_t most_sample_header_marks = 40;

struct playback_reading {
    // 0: a 31-sample tag that no player knows; players refuse such a file, so it has no songs.
    std::int32_t channels = 0;
    // Why no player plays a module whose tag they know, as a phrase; "" when one does. Such a
    // module has its layout below but no songs.
    const char* unplayable = "";
    std::int32_t song_count = 0;
    std::array<song_timing, max_songs> songs{};
    // Where the player finds what it plays, for readers of the same bytes (the module's
    // identities); all 0 when channels is 0.
    std::int32_t header_size = 0;     // header_size_15 or header_size_31, whatever the analysis says
    std::int32_t positions = 0;       // list positions played
    std::int32_t restart = 0;         // the position played after the last one
    bool flt8 = false;                // each list entry names two stored 4-channel halves
    std::int32_t whole_patterns = 0;  // patterns numbered from this on play empty
    std::int32_t sample_data = 0;     // offset of the first sample: after every stored pattern
};

// The layout a player reads a module with, for the analysis in that layout.
inline played_layout layout_of(const playback_reading& reading) {
    return {reading.header_size, reading.channels, reading.flt8};
}

// Whether a file is a MOD module as players read it, and when it is not, why, as a phrase
// ("empty", "an XM module", ...). The text report reads every file all the same.
struct module_verdict {
    bool module = false;
    const char* reason = "";  // "" for a module
};

// From the image's header, the file's length and the player's reading of the same image. A
// file that players do not take for a MOD module (another format's, say, with a tag's bytes at
// offset 1080) has no songs as one: its reading keeps the layout the bytes give, loses its
// songs, and takes the verdict's reason as why no player plays it.
module_verdict judge_module(const module_image& image, std::int32_t file_length, playback_reading& reading);

// Whether a player plays the module its reading describes: a tag no player knows, or a
// module that no player plays (`unplayable`), has no songs.
inline bool player_plays(const playback_reading& reading) {
    return reading.channels > 0 && reading.unplayable[0] == 0;
}

// How many bytes from the start of the file a player reads before the sample data: the header
// and every stored pattern, at the pattern size the channels give. Known from the first
// header_size_31 bytes alone.
std::int32_t played_bytes(const module_image& header);

// The whole reading of a loaded image of a file of `file_length` bytes. Bytes the image
// lacks play as silence.
void read_playback(const module_image& image, std::int32_t file_length, playback_reading& reading);

}  // namespace belvane
