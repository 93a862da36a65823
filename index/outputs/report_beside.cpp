// The new report is made in memory first, so that the file beside the module can be compared
// with it before anything is written.
#include "report_beside.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>


namespace belvane {

namespace {

struct free_bytes {
    void operator()(char* bytes) const { std::free(bytes); }
};

struct report_in_memory {
    std::unique_ptr<char, free_bytes> bytes;
    std::size_t length = 0;
};

// The banner and the body, as write_report_file writes them, into memory. False when the
// memory cannot hold them.
bool render_report(const char* program, const char* module_path, const module_analysis& analysis,
                   report_in_memory& report) {
    char* bytes = nullptr;
    std::size_t length = 0;
    std::FILE* stream = open_memstream(&bytes, &length);
    if (stream == nullptr) return false;
    write_banner(program, module_path, stream);
    write_report_body(analysis, stream);
    const bool complete = std::ferror(stream) == 0;
    const bool closed = std::fclose(stream) == 0;  // sets bytes and length
    report.bytes.reset(bytes);
    report.length = length;
    return complete && closed;
}

// True only when `path` names a regular file, not through a link, whose bytes are exactly
// `expected`, up to its end. Any error says false, so that the report is written.
bool holds_exactly(const std::string& path, const report_in_memory& expected) {
    struct stat status;
    // The size first: a report that changed mostly changed its length, and then nothing is read.
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::size_t>(status.st_size) != expected.length) {
        return false;
    }
    // Not through a link, and not blocking on a pipe put there since the lstat.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return false;
    bool same = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    std::array<char, 16384> chunk;
    std::size_t compared = 0;
    // To the end of the file, so that a file grown since the fstat is told apart.
    while (same) {
        const ssize_t got = read(descriptor, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            same = got == 0 && compared == expected.length;
            break;
        }
        const auto count = static_cast<std::size_t>(got);
        same = count <= expected.length - compared &&
               std::memcmp(chunk.data(), expected.bytes.get() + compared, count) == 0;
        compared += count;
    }
    close(descriptor);  // read-only, so nothing can be lost when closing fails
    return same;
}

}  // namespace

report_file_result write_report_unless_unchanged(const std::string& report_path,
                                                 const char* program, const char* module_path,
                                                 const module_analysis& analysis) {
    report_in_memory report;
    if (!render_report(program, module_path, analysis, report)) {
        // No memory for the comparison: the report goes to its file as it is made.
        return write_report_file(report_path, program, module_path, analysis);
    }
    if (holds_exactly(report_path, report)) return {report_file_status::written, ""};
    return write_report_bytes(report_path, report.bytes.get(), report.length);
}

}  // namespace belvane
