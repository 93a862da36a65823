// Compares the player's reading with libopenmpt's on every file named, one line per file that
// differs, then the totals; a module that libopenmpt refuses and that has no songs here is one
// that no player plays.
//   playback_peer_compare <module>...
#include <cstdio>

#include "tests/playback/playback_peer.hpp"

int main(int argc, char** argv) {
    using namespace belvane;
    std::int32_t files = 0, peer_read = 0, channels_equal = 0, counts_equal = 0, songs = 0, close = 0;
    std::int32_t refused_here_only = 0, of_them_without_songs = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::uint8_t> bytes;
        if (!read_given_file(argv[i], bytes)) continue;
        const peer_comparison c = compare_with_libopenmpt(bytes);
        ++files;
        if (c.peer_read) {
            ++peer_read;
            channels_equal += c.channels_equal;
            counts_equal += c.song_count_equal;
            songs += c.songs_compared;
            close += c.songs_close;
        } else if (!c.channels_equal) {
            ++refused_here_only;
            of_them_without_songs += c.song_count_equal;
        }
        if (!c.differences.empty()) std::printf("%s: %s\n", argv[i], c.differences.c_str());
    }
    std::printf("files %d, read by libopenmpt %d, channels equal %d, song counts equal %d, "
                "songs within max(1 ms, 0.05%%) %d of %d, read here but refused by libopenmpt %d "
                "(%d of them without songs: no player plays them)\n",
                files, peer_read, channels_equal, counts_equal, close, songs, refused_here_only, of_them_without_songs);
    return 0;
}
