// The report file: written beside its final path under a temporary name, then renamed over it,
// so that the report path holds the old report or the whole new one at every moment, also when
// the process is killed half way.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/file_replacement.hpp"
#include "report/report.hpp"

namespace belvane {

// Paths are UTF-8 on every system (on Windows a plain string would be read in the code page).
bool same_file(const std::string& first, const std::string& second) {
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::path(std::u8string(first.begin(), first.end())),
                                       std::filesystem::path(std::u8string(second.begin(), second.end())),
                                       error);
}

namespace {

// The temporary file, its bytes written, renamed into place, and what came of it.
report_file_result commit_report(replacement_file& file, const std::string& report_path) {
    replacement_result committed = commit_replacement(file, report_path);
    switch (committed.status) {
        case replacement_status::replaced:
            return {report_file_status::written, ""};
        case replacement_status::cannot_write:
            return {report_file_status::cannot_write, std::move(committed.reason)};
        case replacement_status::cannot_rename:
            break;
    }
    return {report_file_status::cannot_create, std::move(committed.reason)};
}

}  // namespace

report_file_result write_report_file(const std::string& report_path, const char* program,
                                     const char* module_path, const module_analysis& analysis) {
    replacement_file file;
    if (!open_replacement(report_path, file)) {
        return {report_file_status::cannot_create, reason_of(errno)};
    }
    errno = 0;  // so that a failed write below is told by its own reason
    write_banner(program, module_path, file.stream);
    write_report_body(analysis, file.stream);
    return commit_report(file, report_path);
}

report_file_result write_report_bytes(const std::string& report_path, const char* bytes,
                                      std::size_t length) {
    replacement_file file;
    if (!open_replacement(report_path, file)) {
        return {report_file_status::cannot_create, reason_of(errno)};
    }
    errno = 0;  // so that a failed write below is told by its own reason
    std::fwrite(bytes, 1, length, file.stream);
    return commit_report(file, report_path);
}

}  // namespace belvane
