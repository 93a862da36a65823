// Handles that close themselves: a file descriptor, a stream and a folder's listing, each with
// one owner that closes it when it goes, on every way out of a function, as the readers of
// archives hold libarchive's reader. Move-only, so that a handle has one owner at a time.
// Where closing can lose written bytes, close() says whether it failed.
#pragma once

#include <cstdio>
#include <memory>

#ifndef _WIN32
#include <dirent.h>
#endif

namespace belvane {

// An open file descriptor, or none (-1).
class file_descriptor {
public:
    file_descriptor() = default;
    explicit file_descriptor(int descriptor) noexcept : descriptor_(descriptor) {}
    file_descriptor(file_descriptor&& other) noexcept : descriptor_(other.release()) {}
    file_descriptor& operator=(file_descriptor&& other) noexcept;
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    ~file_descriptor() { reset(); }

    int get() const noexcept { return descriptor_; }
    bool is_open() const noexcept { return descriptor_ >= 0; }
    // Gives the descriptor up without closing it (to fdopen or fdopendir, which then own it).
    int release() noexcept;
    // Closes the one held, if any, and holds `descriptor` instead.
    void reset(int descriptor = -1) noexcept;
    // Closes it now. False, with errno set, when the system's close failed; true when none was
    // held. The descriptor is given up either way.
    bool close() noexcept;

private:
    int descriptor_ = -1;
};

struct stream_closer {
    void operator()(std::FILE* stream) const noexcept;
};
// A stream of fopen, fdopen or open_memstream; never standard input or output.
using file_stream = std::unique_ptr<std::FILE, stream_closer>;

// Closes the stream now: false, with errno set, when fclose failed (a buffered byte could not
// be written). The stream is given up either way; true when none was held.
bool close_stream(file_stream& stream) noexcept;

#ifndef _WIN32
struct folder_stream_closer {
    void operator()(DIR* listing) const noexcept;
};
// A folder's listing of opendir or fdopendir.
using folder_stream = std::unique_ptr<DIR, folder_stream_closer>;

// The listing of the folder open at `descriptor`, which it then owns; nullptr, with errno set
// and `descriptor` closed, when the system refuses.
folder_stream folder_stream_of(file_descriptor&& descriptor);
#endif

}  // namespace belvane
