// One file of the collection, read and analysed as belvane reads and analyses a module.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "database_output.hpp"
#include "index.hpp"
#include "json_line.hpp"
#include "report.hpp"
#include "report_beside.hpp"

namespace belvane {

namespace {

std::int64_t mtime_ns_of(const struct stat& status) {
#if defined(__APPLE__)
    const timespec& time = status.st_mtimespec;
#else
    const timespec& time = status.st_mtim;
#endif
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

bool failed(module_result& result, const char* reason) {
    result.error = reason;
    return false;
}

bool failed_with(module_result& result, int error) {
    return failed(result, std::strerror(error != 0 ? error : EIO));
}

bool note_status(module_result& result, const struct stat& status) {
    result.file_size = static_cast<std::int64_t>(status.st_size);
    result.mtime_ns = mtime_ns_of(status);
    if (!S_ISREG(status.st_mode)) return failed(result, "not a regular file");
    if (result.file_size > largest_module) {
        return failed(result, "2 GiB or larger, too large for a MOD module");
    }
    return true;
}

// A file read from its start through its descriptor: no stream, so no buffer to copy
// through and no lock that every thread's open and close of a stream would take.
struct file_source {
    int descriptor;
    int error;  // errno of a failed read, 0 when the file only ended early
};

bool read_from_descriptor(void* source_pointer, std::uint8_t* bytes, std::int32_t count) {
    file_source& source = *static_cast<file_source*>(source_pointer);
    std::size_t done = 0;
    const auto wanted = static_cast<std::size_t>(count);
    while (done < wanted) {
        const ssize_t got = read(source.descriptor, bytes + done, wanted - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) source.error = errno != 0 ? errno : EIO;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Opens the file as it is now and loads the bytes the analysis can address.
bool read_file(module_result& result, module_image& image) {
    // Non-blocking, so that a file replaced by a pipe since the walk saw it cannot stall the
    // worker; a regular file reads the same either way.
    const int descriptor = open(result.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return failed_with(result, errno);
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        const int error = errno;
        close(descriptor);
        return failed_with(result, error);
    }
    // The size and time of the file opened, before any byte of it is read: what a check for an
    // unchanged file compares.
    if (!note_status(result, status)) {
        close(descriptor);
        return false;
    }
    file_source source{descriptor, 0};
    const load_status loaded =
        load_image(read_from_descriptor, &source, static_cast<std::int32_t>(result.file_size), image,
                   played_bytes);
    close(descriptor);  // read-only, so nothing can be lost when closing fails
    if (loaded == load_status::out_of_memory) return failed(result, "not enough memory to load it");
    if (loaded == load_status::short_read) {
        if (source.error != 0) return failed_with(result, source.error);
        return failed(result, "ended before its size while it was read");
    }
    return true;
}

// With the database as the only output, a file it holds as it is is not even opened.
bool known_as_it_is(module_result& result, index_lookup* database) {
    struct stat status;
    if (database == nullptr || stat(result.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    result.file_size = static_cast<std::int64_t>(status.st_size);
    result.mtime_ns = mtime_ns_of(status);
    return known_unchanged(database, result);
}

bool analyse_file(module_result& result) {
    module_image image;
    if (!read_file(result, image)) return false;
    analyse_module(result.analysis, image, static_cast<std::int32_t>(result.file_size));
    result.layout_tag = {};
    if (result.analysis.summary.head_size == header_size_31) {
        image_text(image, layout_tag_offset, 4, result.layout_tag.data());
    }
    read_playback(image, static_cast<std::int32_t>(result.file_size), result.playback);
    return true;
}

void write_report_beside(const index_settings& settings, indexed_file& out) {
    const std::string& module_path = out.result.path;
    const std::string report_path = module_path + ".txt";
    if (same_file(module_path, report_path)) {
        out.report_error = report_path + ": is the module itself; it is left untouched";
        return;
    }
    const report_file_result written = write_report_unless_unchanged(
        report_path, settings.program.c_str(), module_path.c_str(), out.result.analysis);
    if (written.status == report_file_status::written) return;
    out.report_error = report_path + ": cannot " +
                       (written.status == report_file_status::cannot_create ? "create" : "write") +
                       ": " + written.reason;
}

}  // namespace

void index_file(const walk_item& item, const index_settings& settings, indexed_file& out,
                index_lookup* database) {
    module_result& result = out.result;
    result.path = item.path;
    result.file_size = 0;
    result.mtime_ns = 0;
    result.error.clear();
    out.report_error.clear();
    out.line.length = 0;
    out.unchanged = item.error.empty() && known_as_it_is(result, database);
    if (out.unchanged) {
        result.analysed = false;
        return;
    }
    try {
        result.analysed = item.error.empty() ? analyse_file(result) : failed(result, item.error.c_str());
        if (result.analysed && settings.write_reports) write_report_beside(settings, out);
        if (!settings.jsonl_path.empty()) encode_json_line(result, out.line);
    } catch (const std::bad_alloc&) {
        result.analysed = false;
        out.unchanged = false;
        out.report_error.clear();
        out.line.length = 0;
        try {
            result.error = "not enough memory";
            if (!settings.jsonl_path.empty()) encode_json_line(result, out.line);
        } catch (const std::bad_alloc&) {
            out.line.length = 0;  // the message on standard error still tells
        }
    }
}

}  // namespace belvane
