// libFuzzer target: any bytes as a module, through the load belvane-index makes and the
// player's reading. Besides the sanitizers, it checks what every reading must hold, whatever
// the bytes: at most one song per list position, each starting at its own position, in order.
#include <cstdlib>
#include <cstring>

#include "playback/playback.hpp"

using namespace belvane;

namespace {

struct memory_source {
    const std::uint8_t* data;
    std::size_t left;
};

bool read_memory(void* source, std::uint8_t* bytes, std::int32_t count) {
    auto& memory = *static_cast<memory_source*>(source);
    if (static_cast<std::size_t>(count) > memory.left) return false;
    std::memcpy(bytes, memory.data, static_cast<std::size_t>(count));
    memory.data += count;
    memory.left -= static_cast<std::size_t>(count);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4 * 1024 * 1024) return -1;
    memory_source source{data, size};
    module_image image;
    const std::int32_t length = static_cast<std::int32_t>(size);
    if (load_image(read_memory, &source, length, image, played_bytes) != load_status::loaded) std::abort();

    playback_reading reading;
    read_playback(image, length, reading);
    if (reading.channels < 0 || reading.channels > 99) std::abort();
    if (reading.song_count < 0 || reading.song_count > max_songs) std::abort();
    if (reading.channels == 0 && reading.song_count != 0) std::abort();
    for (std::int32_t s = 0; s < reading.song_count; ++s) {
        const song_timing& song = reading.songs[s];
        if (song.start < 0 || song.start >= max_songs || song.duration_ms < 0) std::abort();
        if (s > 0 && song.start <= reading.songs[s - 1].start) std::abort();
        if (song.endless && song.duration_ms != 0) std::abort();
    }
    return 0;
}
