// The temporary file beside the final path, its flush to the system and the rename over the final
// path.
#include "common/file_replacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "common/file_handles.hpp"
#ifdef _WIN32
#include "common/windows_text.hpp"
#endif

namespace belvane {

namespace {

constexpr int temporary_name_attempts = 100;

int current_process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// Creates a new file that no one else has, never through a link. The mode given to the system
// is 0666, so the umask decides the permissions exactly as for a file created directly.
int create_exclusively(const std::string& path) {
#ifdef _WIN32
    // The path in UTF-8, as every path of the program; others may read, rename and delete the
    // file meanwhile.
    std::wstring wide;
    int error = 0;
    if (has_refused_component(path)) {
        errno = EINVAL;
        return -1;
    }
    if (!system_path(path, wide, error)) {
        errno = error;
        return -1;
    }
    const HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = last_error_number();
        return -1;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return descriptor;
#else
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
}

// The temporary file's name: the final file name, cut where it would not leave room for the
// suffix within the longest name that file systems take, then ".tmp" and eight hex digits.
constexpr std::size_t longest_file_name = 255;
constexpr std::size_t temporary_suffix_length = 12;

std::string temporary_name(const std::string& final_path, unsigned long value) {
    const std::size_t name_start = final_path.find_last_of(
#ifdef _WIN32
        "/\\:"
#else
        "/"
#endif
        ) + 1;  // npos + 1 is 0: no folder
    const std::size_t name_length = final_path.size() - name_start;
    const std::size_t kept = std::min(name_length, longest_file_name - temporary_suffix_length);
    char suffix[temporary_suffix_length + 1];
    std::snprintf(suffix, sizeof suffix, ".tmp%08lx", value & 0xFFFFFFFFul);
    return final_path.substr(0, name_start + kept) + suffix;
}

// Hands every buffered byte to the system. No fsync: the rename alone gives the final path the
// old file or the whole new one whenever the process is killed (Ctrl-C, an out-of-memory kill, a
// machine shutting down, which writes out what the system holds), as Git's and rsync's
// replacements do; making each file durable against a power cut would cost more than the
// analysis itself.
// On Windows the bytes go on to the disk (FlushFileBuffers) before the rename, as the system
// asks of a file renamed over another.
bool flush_to_system(std::FILE* stream) {
    if (std::ferror(stream) != 0 || std::fflush(stream) != 0) return false;
#ifdef _WIN32
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))))) {
        errno = last_error_number();
        return false;
    }
#endif
    return true;
}

// POSIX rename, and MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows: both replace an
// existing file in one step.
std::error_code rename_over(const std::string& from, const std::string& to) {
#ifdef _WIN32
    std::wstring wide_from;
    std::wstring wide_to;
    int error = 0;
    if (!system_path(from, wide_from, error) || !system_path(to, wide_to, error)) {
        return std::error_code(error, std::generic_category());
    }
    if (!rename_over_system_path(wide_from, wide_to)) {
        return std::error_code(last_error_number(), std::generic_category());
    }
    return {};
#else
    std::error_code result;
    std::filesystem::rename(std::filesystem::path(from), std::filesystem::path(to), result);
    return result;
#endif
}

// Removes the temporary file, its path in UTF-8.
void remove_temporary(const std::string& path) {
#ifdef _WIN32
    std::wstring wide;
    int error = 0;
    if (system_path(path, wide, error)) DeleteFileW(wide.c_str());
#else
    std::remove(path.c_str());
#endif
}

}  // namespace

std::string reason_of(int error) { return std::strerror(error != 0 ? error : EIO); }

bool open_replacement(const std::string& final_path, replacement_file& file) {
    file.stream = nullptr;
    const unsigned long seed = static_cast<unsigned long>(
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) *
            2654435761u ^
        static_cast<unsigned long long>(current_process_id()) * 40503u);
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        file.temporary_path =
            temporary_name(final_path, seed + 0x9E3779B9ul * static_cast<unsigned long>(attempt));
        file_descriptor descriptor(create_exclusively(file.temporary_path));
        if (!descriptor.is_open()) {
            if (errno == EEXIST) continue;
            return false;
        }
#ifdef _WIN32
        file.stream = _fdopen(descriptor.get(), "wb");
#else
        file.stream = fdopen(descriptor.get(), "wb");
#endif
        if (file.stream == nullptr) {
            const int error = errno;
            descriptor.reset();
            remove_temporary(file.temporary_path);
            errno = error;
            return false;
        }
        descriptor.release();  // the stream's now
        return true;
    }
    errno = EEXIST;
    return false;
}

bool close_replacement(replacement_file& file, std::string& reason) {
    const bool flushed = flush_to_system(file.stream);
    int error = errno;
    file_stream stream(std::exchange(file.stream, nullptr));
    const bool closed = close_stream(stream);
    if (flushed && closed) return true;
    if (flushed) error = errno;
    reason = reason_of(error);
    return false;
}

replacement_result commit_replacement(replacement_file& file, const std::string& final_path) {
    replacement_result result;
    if (!close_replacement(file, result.reason)) {
        result.status = replacement_status::cannot_write;
    } else if (const std::error_code renamed = rename_over(file.temporary_path, final_path)) {
        result.status = replacement_status::cannot_rename;
        result.reason = renamed.message();
    } else {
        return result;
    }
    remove_temporary(file.temporary_path);
    return result;
}

void discard_replacement(replacement_file& file) {
    file_stream stream(std::exchange(file.stream, nullptr));
    stream.reset();
    remove_temporary(file.temporary_path);
}

replacement_file::~replacement_file() {
    if (stream != nullptr) discard_replacement(*this);
}

}  // namespace belvane
