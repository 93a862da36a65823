// A small file read whole through the platform face (a preview's facts file, a few hundred
// bytes): the index and the catalogue read the same files this one way.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/platform.hpp"

namespace belvane {

// The whole of the file at `path` into `text`; false when it cannot be opened or read, or
// holds `largest` bytes or more (then it is no such small file).
inline bool read_small_file(const std::string& path, std::string& text, std::size_t largest = 65536) {
    int error = 0;
    const file_descriptor descriptor = open_for_reading(path, false, error);
    if (!descriptor.is_open()) return false;
    text.resize(largest);
    std::size_t done = 0;
    for (;;) {
        const std::int64_t got = read_some(descriptor, text.data() + done, largest - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            text.resize(done);
            return got == 0;
        }
        done += static_cast<std::size_t>(got);
        if (done == largest) return false;
    }
}

}  // namespace belvane
