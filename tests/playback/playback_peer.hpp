// The player's reading of one module set beside libopenmpt's: channels, songs and durations.
// libopenmpt is only a yardstick here; the programs never link it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <libopenmpt/libopenmpt.hpp>

#include "tests/module_builder.hpp"
#include "playback/playback.hpp"

namespace belvane {

struct peer_reading {
    bool read = false;  // false: libopenmpt refuses the file
    std::int32_t channels = 0;
    std::vector<double> seconds;  // per song, song 1 first
};

// The bytes of a file a comparison tool is given; false, with a line on standard error, when
// it cannot be opened.
inline bool read_given_file(const char* path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be opened\n", path);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

inline peer_reading read_with_libopenmpt(const std::vector<std::uint8_t>& bytes) {
    peer_reading peer;
    try {
        openmpt::module module(bytes);
        // "stk" is its name for the 15-sample layout; any other type is another format.
        const std::string type = module.get_metadata("type");
        if (type != "mod" && type != "stk") return peer;
        peer.read = true;
        peer.channels = module.get_num_channels();
        for (std::int32_t song = 0; song < module.get_num_subsongs(); ++song) {
            module.select_subsong(song);
            peer.seconds.push_back(module.get_duration_seconds());
        }
    } catch (const std::exception&) {
        peer.read = false;
    }
    return peer;
}

// Within a millisecond, or 0.05% of a long song.
inline bool close_enough(std::int64_t milliseconds, double peer_seconds) {
    const double peer_ms = peer_seconds * 1000.0;
    return std::fabs(static_cast<double>(milliseconds) - peer_ms) <= std::max(1.0, peer_ms * 0.0005);
}

struct peer_comparison {
    bool peer_read = false;
    bool channels_equal = false;
    bool song_count_equal = false;
    std::int32_t songs_compared = 0;  // the songs both readings have
    std::int32_t songs_close = 0;
    std::string differences;          // empty when everything agrees
};

inline peer_comparison compare_with_libopenmpt(const std::vector<std::uint8_t>& bytes) {
    peer_comparison result;
    playback_reading mine;
    read_playback(image_of(bytes.data(), bytes.size()), static_cast<std::int32_t>(bytes.size()), mine);
    const peer_reading peer = read_with_libopenmpt(bytes);
    std::ostringstream out;
    result.peer_read = peer.read;
    if (!peer.read) {
        result.channels_equal = mine.channels == 0;
        result.song_count_equal = mine.song_count == 0;
        if (mine.channels != 0) {
            out << "libopenmpt refuses it, read here on " << mine.channels << " channels";
            out << (mine.song_count == 0 ? " without songs (" + std::string(mine.unplayable) + "); "
                                         : " with " + std::to_string(mine.song_count) + " songs; ");
        }
        result.differences = out.str();
        return result;
    }
    result.channels_equal = mine.channels == peer.channels;
    result.song_count_equal = mine.song_count == static_cast<std::int32_t>(peer.seconds.size());
    if (!result.channels_equal) out << "channels " << mine.channels << " vs " << peer.channels << "; ";
    if (!result.song_count_equal) {
        out << "songs " << mine.song_count << " vs " << peer.seconds.size() << "; ";
    }
    const std::int32_t both = std::min<std::int32_t>(mine.song_count, static_cast<std::int32_t>(peer.seconds.size()));
    for (std::int32_t s = 0; s < both; ++s) {
        const song_timing& song = mine.songs[s];
        // libopenmpt gives up on a song too long to follow with an infinite duration.
        const bool peer_endless = std::isinf(peer.seconds[s]);
        ++result.songs_compared;
        if (song.endless || peer_endless) {
            if (song.endless && peer_endless) {
                ++result.songs_close;
            } else {
                out << "song " << s + 1 << (song.endless ? " endless here" : " endless in libopenmpt") << "; ";
            }
        } else if (close_enough(song.duration_ms, peer.seconds[s])) {
            ++result.songs_close;
        } else {
            out << "song " << s + 1 << " " << song.duration_ms << " ms vs " << peer.seconds[s] * 1000.0
                << " ms; ";
        }
    }
    result.differences = out.str();
    return result;
}

}  // namespace belvane
