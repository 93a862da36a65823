// libFuzzer target: any bytes as a module, through the load belvane-index makes and the
// player's reading. Besides the sanitizers, it checks what every reading must hold, whatever
// the bytes: at most one song per list position, each starting at its own position, in order;
// no songs for a module that no player plays, nor for a file that is no module; and the same
// verdict whether the image holds what the index loads or every byte.
#include <cstdlib>
#include <cstring>
#include <memory>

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
    if (reading.unplayable[0] != 0 && (reading.channels == 0 || reading.song_count != 0)) std::abort();

    module_image whole;
    whole.length = length;
    whole.bytes = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    if (size != 0) std::memcpy(whole.bytes.get(), data, size);
    playback_reading whole_reading;
    read_playback(whole, length, whole_reading);
    if (std::strcmp(whole_reading.unplayable, reading.unplayable) != 0) std::abort();
    if (whole_reading.song_count != reading.song_count) std::abort();

    const module_verdict verdict = judge_module(image, length, reading);
    if (!verdict.module && (reading.song_count != 0 || player_plays(reading))) std::abort();
    if (verdict.module && player_plays(reading) != (reading.song_count > 0)) std::abort();
    return 0;
}
