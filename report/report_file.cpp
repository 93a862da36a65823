// The report file: written beside its final path under a temporary name, then renamed over it,
// so that the report path holds the old report or the whole new one at every moment, also when
// the process is killed half way.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "report.hpp"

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
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
}

// The temporary file's name: the report's file name, cut where it would not leave room for the
// suffix within the longest name that file systems take, then ".tmp" and eight hex digits.
constexpr std::size_t longest_file_name = 255;
constexpr std::size_t temporary_suffix_length = 12;

std::string temporary_name(const std::string& report_path, unsigned long value) {
    const std::size_t name_start = report_path.find_last_of(
#ifdef _WIN32
        "/\\:"
#else
        "/"
#endif
        ) + 1;  // npos + 1 is 0: no folder
    const std::size_t name_length = report_path.size() - name_start;
    const std::size_t kept = std::min(name_length, longest_file_name - temporary_suffix_length);
    char suffix[temporary_suffix_length + 1];
    std::snprintf(suffix, sizeof suffix, ".tmp%08lx", value & 0xFFFFFFFFul);
    return report_path.substr(0, name_start + kept) + suffix;
}

// Opens a stream on a new temporary file in the report's own folder, so that the rename stays
// within one file system.
std::FILE* open_temporary(const std::string& report_path, std::string& temporary_path) {
    const unsigned long seed = static_cast<unsigned long>(
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) *
            2654435761u ^
        static_cast<unsigned long long>(current_process_id()) * 40503u);
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        temporary_path = temporary_name(report_path, seed + 0x9E3779B9ul * static_cast<unsigned long>(attempt));
        const int descriptor = create_exclusively(temporary_path);
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
#ifdef _WIN32
        std::FILE* stream = _fdopen(descriptor, "wb");
#else
        std::FILE* stream = fdopen(descriptor, "wb");
#endif
        if (stream == nullptr) {
            const int error = errno;
#ifdef _WIN32
            _close(descriptor);
            _unlink(temporary_path.c_str());
#else
            close(descriptor);
            unlink(temporary_path.c_str());
#endif
            errno = error;
        }
        return stream;
    }
    errno = EEXIST;
    return nullptr;
}

// Flushes the stream and its file to the disk, so that the rename never puts in place a file
// whose bytes a power failure could still lose.
bool flush_to_disk(std::FILE* stream) {
    if (std::ferror(stream) != 0 || std::fflush(stream) != 0) return false;
#ifdef _WIN32
    return _commit(_fileno(stream)) == 0;
#else
    return fsync(fileno(stream)) == 0;
#endif
}

// POSIX rename, and MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows: both replace an
// existing report in one step.
std::error_code rename_over(const std::string& from, const std::string& to) {
    std::error_code result;
    std::filesystem::rename(std::filesystem::path(from), std::filesystem::path(to), result);
    return result;
}

std::string reason_of(int error) { return std::strerror(error != 0 ? error : EIO); }

report_file_result failed(report_file_status status, std::string reason,
                          const std::string& temporary) {
    std::remove(temporary.c_str());
    return {status, std::move(reason)};
}

}  // namespace

bool same_file(const std::string& first, const std::string& second) {
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::path(first),
                                       std::filesystem::path(second), error);
}

report_file_result write_report_file(const std::string& report_path, const char* program,
                                     const char* module_path, const module_analysis& analysis) {
    std::string temporary_path;
    std::FILE* stream = open_temporary(report_path, temporary_path);
    if (stream == nullptr) return {report_file_status::cannot_create, reason_of(errno)};

    errno = 0;  // so that a failed write below is told by its own reason
    write_banner(program, module_path, stream);
    write_report_body(analysis, stream);
    const bool flushed = flush_to_disk(stream);
    int error = errno;
    const bool closed = std::fclose(stream) == 0;
    if (!flushed || !closed) {
        if (flushed) error = errno;
        return failed(report_file_status::cannot_write, reason_of(error), temporary_path);
    }
    if (const std::error_code renamed = rename_over(temporary_path, report_path)) {
        return failed(report_file_status::cannot_create, renamed.message(), temporary_path);
    }
    return {report_file_status::written, ""};
}

}  // namespace belvane
