// The new report is made in memory first, so that the file already there can be compared with
// it before anything is written. Under --reports-dir every file is reached from the folder's
// descriptor, one component at a time, never through a link.
#include "index/outputs/index_reports_internal.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "common/file_replacement.hpp"
#include "common/file_handles.hpp"
#include "common/platform.hpp"

namespace belvane {

namespace {

struct report_in_memory {
    std::string bytes;
};

// The banner and the body, as write_report_file writes them, into memory. False when the
// memory cannot hold them.
bool render_report(const char* program, const char* module_path, const module_analysis& analysis,
                   report_in_memory& report) {
    try {
        memory_stream memory;
        int error = 0;
        if (!open_memory_stream(memory, error)) return false;
        write_banner(program, module_path, memory.stream.get());
        write_report_body(analysis, memory.stream.get());
        const bool complete = std::ferror(memory.stream.get()) == 0;
        return finish_memory_stream(memory, report.bytes, error) && complete;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// True only when `file` is a regular file whose bytes are exactly `expected`, up to its end.
// Any error says false, so that the report is written.
bool reads_exactly(const file_descriptor& file, const report_in_memory& expected) {
    if (!file.is_open()) return false;
    file_status status;
    int error = 0;
    bool same = status_of_file(file, status, error) && status.kind == file_kind::regular;
    std::array<char, 16384> chunk;
    std::size_t compared = 0;
    // To the end of the file, so that a file grown since the look is told apart.
    while (same) {
        const std::int64_t got = read_some(file, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            same = got == 0 && compared == expected.bytes.size();
            break;
        }
        const auto count = static_cast<std::size_t>(got);
        same = count <= expected.bytes.size() - compared &&
               std::memcmp(chunk.data(), expected.bytes.data() + compared, count) == 0;
        compared += count;
    }
    return same;
}

// The size first: a report that changed mostly changed its length, and then nothing is read.
bool sized_as(const file_status& status, const report_in_memory& expected) {
    return status.kind == file_kind::regular && static_cast<std::size_t>(status.size) == expected.bytes.size();
}

// True only when `path` is a regular file, not a link, that holds exactly `expected`.
bool holds_exactly(const std::string& path, const report_in_memory& expected) {
    file_status status;
    int error = 0;
    if (!status_of_path(path, false, status, error) || !sized_as(status, expected)) return false;
    // Not through a link, and not blocking on a pipe put there since the look.
    // Read-only, so nothing can be lost when closing fails.
    return reads_exactly(open_for_reading(path, false, error), expected);
}

// The same for `name` inside `folder`.
bool holds_exactly_in(const folder_handle& folder, const std::string& name, const report_in_memory& expected) {
    file_status status;
    int error = 0;
    if (!status_in(folder, name, status, error) || !sized_as(status, expected)) return false;
    return reads_exactly(open_for_reading_in(folder, name, error), expected);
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
    return write_report_bytes(report_path, report.bytes.data(), report.bytes.size());
}

namespace {

// A component of a report's place, or a failure: ".." or an empty name is refused. A member's
// names are split at '/', as archives hold them; the module's path at the system's separators,
// without its root: the leading separators and a drive ("C:" on Windows, a first component
// that ends where a name would start).
bool push_components(const std::string& text, bool is_member, std::vector<std::string>& components,
                     std::string& reason) {
    const auto splits = [&](char c) { return is_member ? c == '/' : is_separator(c); };
    std::size_t start = 0;
    if (!is_member) {
        while (start < text.size() && splits(text[start])) ++start;  // an absolute path
    } else if (!text.empty() && text[0] == '/') {
        reason = "its member name is absolute";
        return false;
    }
    for (bool first = true;; first = false) {
        std::size_t slash = start;
        while (slash < text.size() && !splits(text[slash])) ++slash;
        const std::string component = text.substr(start, slash - start);
        if (component == "..") {
            reason = is_member ? "its member name has a '..' component" : "its path has a '..' component";
            return false;
        }
        if (component.empty() && is_member) {
            reason = "its member name has an empty component";
            return false;
        }
        const bool drive = !is_member && first && !component.empty() && name_start(component) == component.size();
        if (!component.empty() && component != "." && !drive) components.push_back(component);
        if (slash == text.size()) return true;
        start = slash + 1;
    }
}

// The report's bytes under a temporary name in `folder`, then renamed over `name`: a link there
// is replaced, never followed.
report_file_result replace_at(const folder_handle& folder, const std::string& name, const report_in_memory& report) {
    std::string temporary;
    file_descriptor descriptor;
    int error = 0;
    const unsigned long seed = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&report)) ^
                               process_id() * 40503u;
    for (unsigned long attempt = 0; attempt < 100 && !descriptor.is_open(); ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".tmp%08lx", (seed + attempt * 0x9E3779B9ul) & 0xFFFFFFFFul);
        temporary = name.substr(0, std::min<std::size_t>(name.size(), 243)) + suffix;
        descriptor = create_new_file_in(folder, temporary, error);
        if (!descriptor.is_open() && error != EEXIST) break;
    }
    if (!descriptor.is_open()) return {report_file_status::cannot_create, reason_of(error)};
    std::size_t done = 0;
    error = 0;
    const std::size_t length = report.bytes.size();
    while (done < length) {
        const std::int64_t written = write_some(descriptor, report.bytes.data() + done, length - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (!descriptor.close() && error == 0) error = errno;
    if (error == 0) rename_in(folder, temporary, name, error);
    if (error != 0) {
        int ignored = 0;
        remove_file_in(folder, temporary, ignored);
        return {report_file_status::cannot_write, reason_of(error)};
    }
    return {report_file_status::written, ""};
}

}  // namespace

bool open_report_folder(report_folder& folder, const std::string& path, std::string& reason) {
    folder.path = path;
    int error = 0;
    if (!make_folder(path, error) && error != EEXIST) {
        reason = path + ": cannot create the folder: " + reason_of(error);
        return false;
    }
    folder.folder = open_folder(path, true, error);
    if (!folder.folder.is_open()) {
        reason = path + ": " + reason_of(error);
        return false;
    }
    return true;
}

void close_report_folder(report_folder& folder) { folder.folder.close(); }

namespace {

// A report's name while it is written: "<name>.txt.tmp" and eight hex digits.
bool is_report_temporary(const std::string& name) {
    constexpr std::size_t hex_digits = 8;
    const std::string suffix = ".txt.tmp";
    return name.size() > suffix.size() + hex_digits &&
           name.compare(name.size() - hex_digits - suffix.size(), suffix.size(), suffix) == 0 &&
           name.find_first_not_of("0123456789abcdef", name.size() - hex_digits) == std::string::npos;
}

// The folder and those below it.
void remove_leftovers_under(const folder_handle& folder, std::int64_t before_ns, std::size_t& removed) {
    std::vector<folder_entry_name> entries;
    int error = 0;
    list_folder(folder, entries, error);  // what was listed before a failure is looked at all the same
    for (const folder_entry_name& entry : entries) {
        const std::string& name = entry.name;
        if (entry.kind == file_kind::folder || entry.kind == file_kind::none) {
            const folder_handle below = open_folder_in(folder, name, false, error);
            if (below.is_open()) {
                remove_leftovers_under(below, before_ns, removed);
                continue;
            }
        }
        file_status status;
        if (!is_report_temporary(name) || !status_in(folder, name, status, error) ||
            status.kind != file_kind::regular) {
            continue;
        }
        if (status.modified_ns < before_ns && remove_file_in(folder, name, error)) ++removed;
    }
}

}  // namespace

std::size_t remove_folder_leftovers(const report_folder& folder, std::int64_t before_ns) {
    std::size_t removed = 0;
    if (folder.folder.is_open()) remove_leftovers_under(folder.folder, before_ns, removed);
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
    folder_handle entered;  // the folder on the way, once below the top
    const folder_handle* parent = &folder.folder;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        int error = 0;
        folder_handle next = open_folder_in(*parent, components[i], true, error);
        if (!next.is_open()) {
            return {report_file_status::cannot_create,
                    error == ELOOP || error == ENOTDIR
                        ? components[i] + " on the way is not a folder (a link is never followed)"
                        : reason_of(error)};
        }
        entered = std::move(next);
        parent = &entered;
    }
    const std::string& name = components.back();
    report_file_result result{report_file_status::written, ""};
    if (!holds_exactly_in(*parent, name, report)) result = replace_at(*parent, name, report);
    return result;
}

}  // namespace belvane
