// The one place where descriptors, streams and listings are closed.
#include "common/file_handles.hpp"

#include <cerrno>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace belvane {

// Closes descriptors, streams and listings, each once. A file_descriptor is closed through
// close(), which empties the object by release() before the system call, so no later call can
// close the same number again. reset and the deleters put errno back, so that cleaning up does not
// hide an earlier error; close and close_stream leave it as the failure set it.
file_descriptor& file_descriptor::operator=(file_descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int file_descriptor::release() noexcept { return std::exchange(descriptor_, -1); }

void file_descriptor::reset(int descriptor) noexcept {
    // A failure to close is of no use to anyone here: whoever needs it calls close().
    const int error = errno;
    close();
    errno = error;
    descriptor_ = descriptor;
}

bool file_descriptor::close() noexcept {
    const int descriptor = release();
    if (descriptor < 0) return true;
#ifdef _WIN32
    return ::_close(descriptor) == 0;
#else
    return ::close(descriptor) == 0;
#endif
}

void stream_closer::operator()(std::FILE* stream) const noexcept {
    const int error = errno;
    std::fclose(stream);
    errno = error;
}

bool close_stream(file_stream& stream) noexcept {
    std::FILE* const released = stream.release();
    return released == nullptr || std::fclose(released) == 0;
}

#ifndef _WIN32
void folder_stream_closer::operator()(DIR* listing) const noexcept {
    const int error = errno;
    closedir(listing);
    errno = error;
}

folder_stream folder_stream_of(file_descriptor&& descriptor) {
    folder_stream listing(descriptor.is_open() ? fdopendir(descriptor.get()) : nullptr);
    if (listing != nullptr) {
        // The listing now owns the descriptor, and closing it here too would break the listing.
        // When fdopendir refuses, ownership has not passed, so reset closes it.
        descriptor.release();
    } else {
        descriptor.reset();
    }
    return listing;
}
#endif

}  // namespace belvane
