// The player's reading: the tag's channels, then the songs as a player walks the list.
#include "playback.hpp"

namespace belvane {

void read_playback(const module_image& image, playback_reading& reading) {
    reading = playback_reading{};
    (void)image;
}

std::int32_t played_bytes(const module_image& header) {
    (void)header;
    return analysable_bytes;
}

}  // namespace belvane
