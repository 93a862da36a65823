// The reading's verdict on every file named beside libopenmpt's and libxmp's: how many files
// both players refuse, how the reading takes them (no module, a module no player plays, or a
// module with songs), and every file the reading gives no songs that a player reads. The
// files where the reading and the players part are listed, then the totals.
//   verdict_compare <module>...
// libopenmpt and libxmp are only yardsticks here; the programs never link them.
#include <cstdio>

#include "tests/playback/playback_peer.hpp"
#include "tests/players/xmp_peer.hpp"

int main(int argc, char** argv) {
    using namespace belvane;
    std::int64_t files = 0, both_refuse = 0, not_module = 0, unplayable = 0, songs_whole = 0, songs_cut = 0;
    std::int64_t unplayable_here = 0, no_songs_but_read = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::uint8_t> bytes;
        if (!read_given_file(argv[i], bytes)) continue;
        const auto length = static_cast<std::int32_t>(bytes.size());
        const module_image image = image_of(bytes.data(), bytes.size());
        playback_reading reading;
        read_playback(image, length, reading);
        const module_verdict verdict = judge_module(image, length, reading);
        const bool openmpt = read_with_libopenmpt(bytes).read;
        const bool xmp = read_with_libxmp(bytes).mod_family();
        ++files;
        unplayable_here += verdict.module && reading.unplayable[0] != 0;
        if (!openmpt && !xmp) {
            ++both_refuse;
            if (!verdict.module) {
                ++not_module;
            } else if (!player_plays(reading)) {
                ++unplayable;
            } else {
                const bool cut = length < reading.sample_data;
                ++(cut ? songs_cut : songs_whole);
                std::printf("%s: both players refuse it, %d songs here (%s)\n", argv[i], reading.song_count,
                            cut ? "the file ends inside its patterns" : "the file holds its patterns");
            }
        } else if (verdict.module && !player_plays(reading)) {
            ++no_songs_but_read;
            std::printf("%s: no songs here, read by %s\n", argv[i], openmpt ? "libopenmpt" : "libxmp");
        }
    }
    std::printf("files %lld, both players refuse %lld: no module here %lld, a module no player plays %lld, "
                "songs here %lld (whole %lld, cut inside the patterns %lld); no songs here but a player reads "
                "it %lld; modules no player plays here %lld\n",
                static_cast<long long>(files), static_cast<long long>(both_refuse), static_cast<long long>(not_module),
                static_cast<long long>(unplayable), static_cast<long long>(songs_whole + songs_cut),
                static_cast<long long>(songs_whole), static_cast<long long>(songs_cut),
                static_cast<long long>(no_songs_but_read), static_cast<long long>(unplayable_here));
    return 0;
}
