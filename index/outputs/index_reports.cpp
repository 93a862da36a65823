// The new report is made in memory first, so that the file already there can be compared with
// it before anything is written. Under --reports-dir every file is reached from the folder's
// descriptor, one component at a time, never through a link.
#include "index/outputs/index_reports_internal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "common/file_replacement.hpp"
#include "common/file_handles.hpp"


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
    file_stream stream(open_memstream(&bytes, &length));
    if (stream == nullptr) return false;
    write_banner(program, module_path, stream.get());
    write_report_body(analysis, stream.get());
    const bool complete = std::ferror(stream.get()) == 0;
    const bool closed = close_stream(stream);  // sets bytes and length
    report.bytes.reset(bytes);
    report.length = length;
    return complete && closed;
}

// True only when `name` (relative to `folder`, or AT_FDCWD) is a regular file, not a link,
// whose bytes are exactly `expected`, up to its end. Any error says false, so that the report
// is written.
bool holds_exactly(int folder, const char* name, const report_in_memory& expected) {
    struct stat status;
    // The size first: a report that changed mostly changed its length, and then nothing is read.
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::size_t>(status.st_size) != expected.length) {
        return false;
    }
    // Not through a link, and not blocking on a pipe put there since the look.
    // Read-only, so nothing can be lost when closing fails.
    const file_descriptor descriptor(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!descriptor.is_open()) return false;
    bool same = fstat(descriptor.get(), &status) == 0 && S_ISREG(status.st_mode);
    std::array<char, 16384> chunk;
    std::size_t compared = 0;
    // To the end of the file, so that a file grown since the fstat is told apart.
    while (same) {
        const ssize_t got = read(descriptor.get(), chunk.data(), chunk.size());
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
    if (holds_exactly(AT_FDCWD, report_path.c_str(), report)) return {report_file_status::written, ""};
    return write_report_bytes(report_path, report.bytes.get(), report.length);
}

namespace {

// A component of a report's place, or a failure: ".." or an empty name is refused.
bool push_components(const std::string& text, bool is_member, std::vector<std::string>& components,
                     std::string& reason) {
    std::size_t start = 0;
    if (!is_member) {
        while (start < text.size() && text[start] == '/') ++start;  // an absolute path
    } else if (!text.empty() && text[0] == '/') {
        reason = "its member name is absolute";
        return false;
    }
    for (;;) {
        const std::size_t slash = text.find('/', start);
        const std::string component =
            text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (component == "..") {
            reason = is_member ? "its member name has a '..' component" : "its path has a '..' component";
            return false;
        }
        if (component.empty() && is_member) {
            reason = "its member name has an empty component";
            return false;
        }
        if (!component.empty() && component != ".") components.push_back(component);
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// Opens (making it when absent) the folder `name` inside `parent`, never through a link.
int enter_folder(int parent, const std::string& name) {
    if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The report's bytes under a temporary name in `folder`, then renamed over `name`: a link there
// is replaced, never followed.
report_file_result replace_at(int folder, const std::string& name, const report_in_memory& report) {
    std::string temporary;
    file_descriptor descriptor;
    const unsigned long seed = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&report)) ^
                               static_cast<unsigned long>(getpid()) * 40503u;
    for (unsigned long attempt = 0; attempt < 100 && !descriptor.is_open(); ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".tmp%08lx", (seed + attempt * 0x9E3779B9ul) & 0xFFFFFFFFul);
        temporary = name.substr(0, std::min<std::size_t>(name.size(), 243)) + suffix;
        descriptor.reset(openat(folder, temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!descriptor.is_open() && errno != EEXIST) break;
    }
    if (!descriptor.is_open()) return {report_file_status::cannot_create, reason_of(errno)};
    std::size_t done = 0;
    int error = 0;
    while (done < report.length) {
        const ssize_t written = write(descriptor.get(), report.bytes.get() + done, report.length - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (!descriptor.close() && error == 0) error = errno;
    if (error == 0 && renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) error = errno;
    if (error != 0) {
        unlinkat(folder, temporary.c_str(), 0);
        return {report_file_status::cannot_write, reason_of(error)};
    }
    return {report_file_status::written, ""};
}

}  // namespace

bool open_report_folder(report_folder& folder, const std::string& path, std::string& reason) {
    folder.path = path;
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        reason = path + ": cannot create the folder: " + reason_of(errno);
        return false;
    }
    folder.descriptor.reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.descriptor.is_open()) {
        reason = path + ": " + reason_of(errno);
        return false;
    }
    return true;
}

void close_report_folder(report_folder& folder) { folder.descriptor.reset(); }

namespace {

// A report's name while it is written: "<name>.txt.tmp" and eight hex digits.
bool is_report_temporary(const std::string& name) {
    constexpr std::size_t hex_digits = 8;
    const std::string suffix = ".txt.tmp";
    return name.size() > suffix.size() + hex_digits &&
           name.compare(name.size() - hex_digits - suffix.size(), suffix.size(), suffix) == 0 &&
           name.find_first_not_of("0123456789abcdef", name.size() - hex_digits) == std::string::npos;
}

// The folder open at `descriptor` and those below it.
void remove_leftovers_under(file_descriptor&& descriptor, std::int64_t before_ns, std::size_t& removed) {
    const folder_stream listing = folder_stream_of(std::move(descriptor));
    if (listing == nullptr) return;
    while (const dirent* entry = readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
            file_descriptor below(
                openat(dirfd(listing.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (below.is_open()) {
                remove_leftovers_under(std::move(below), before_ns, removed);
                continue;
            }
        }
        struct stat status;
        if (!is_report_temporary(name) ||
            fstatat(dirfd(listing.get()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode)) {
            continue;
        }
        const std::int64_t mtime_ns =
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        if (mtime_ns < before_ns && unlinkat(dirfd(listing.get()), name.c_str(), 0) == 0) ++removed;
    }
}

}  // namespace

std::size_t remove_folder_leftovers(const report_folder& folder, std::int64_t before_ns) {
    std::size_t removed = 0;
    if (!folder.descriptor.is_open()) return removed;
    file_descriptor own(openat(folder.descriptor.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (own.is_open()) remove_leftovers_under(std::move(own), before_ns, removed);
    return removed;
}

bool report_place(const std::string& path, const std::vector<std::string>& member,
                  std::vector<std::string>& components, std::string& reason) {
    components.clear();
    if (!push_components(path, false, components, reason)) return false;
    for (const std::string& name : member) {
        if (!push_components(name, true, components, reason)) return false;
    }
    if (components.empty()) {
        reason = "its path names no file";
        return false;
    }
    components.back() += ".txt";
    return true;
}

report_file_result write_report_in_folder(const report_folder& folder,
                                          const std::vector<std::string>& components,
                                          const char* program, const char* module_name,
                                          const module_analysis& analysis) {
    report_in_memory report;
    if (!render_report(program, module_name, analysis, report)) {
        return {report_file_status::cannot_write, reason_of(ENOMEM)};
    }
    file_descriptor entered;  // the folder on the way, once below the top
    int parent = folder.descriptor.get();
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        file_descriptor next(enter_folder(parent, components[i]));
        const int error = errno;
        entered.reset();
        if (!next.is_open()) {
            return {report_file_status::cannot_create,
                    error == ELOOP || error == ENOTDIR
                        ? components[i] + " on the way is not a folder (a link is never followed)"
                        : reason_of(error)};
        }
        entered = std::move(next);
        parent = entered.get();
    }
    const std::string& name = components.back();
    report_file_result result{report_file_status::written, ""};
    if (!holds_exactly(parent, name.c_str(), report)) result = replace_at(parent, name, report);
    return result;
}

}  // namespace belvane
