// The run: argument count, input and report files, exit status. The analysis and the report
// sections live elsewhere; this layer only maps failures to messages and statuses.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "report.hpp"

namespace belvane {

namespace {

constexpr int status_report = 0;
constexpr int status_usage = 1;
constexpr int status_failure = 2;

// Sizes that the 32-bit length fields of the records can hold.
constexpr std::int64_t largest_module = 2147483647;

bool is_regular_file(const char* path) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

// True when both paths exist and name one file, through a hard or a symbolic link.
bool same_file(const char* first, const std::string& second) {
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::path(first),
                                       std::filesystem::path(second), error);
}

int not_found(const char* program, const char* module_path) {
    std::printf("cant find \"%s\" !\n", module_path);
    print_usage(program);
    return status_failure;
}

// Ends a run that created the report but could not complete it: no half report is left.
int abandon_report(std::FILE* report, const std::string& report_path) {
    if (report != nullptr) std::fclose(report);
    std::remove(report_path.c_str());
    return status_failure;
}

const char* load_failure_reason(load_status status) {
    return status == load_status::out_of_memory ? "not enough memory to load" : "cannot read all of";
}

int run(const char* program, const char* module_path) {
    if (!is_regular_file(module_path)) return not_found(program, module_path);
    // Read-only: the module is never written, and a read-only module is still analysed.
    std::FILE* input = std::fopen(module_path, "rb");
    if (input == nullptr) return not_found(program, module_path);

    const std::string report_path = std::string(module_path) + ".txt";
    if (same_file(module_path, report_path)) {
        std::fprintf(stderr, "belvane: \"%s\" is the module itself; it is left untouched\n",
                     report_path.c_str());
        std::fclose(input);
        return status_failure;
    }
    std::FILE* report = std::fopen(report_path.c_str(), "w+b");
    if (report == nullptr) {
        std::fprintf(stderr, "belvane: cannot create \"%s\": %s\n", report_path.c_str(),
                     std::strerror(errno));
        std::fclose(input);
        return status_failure;
    }

    const std::int64_t file_size = get_file_size(input);
    if (file_size < 0 || file_size > largest_module) {
        std::fprintf(stderr, "belvane: \"%s\" %s\n", module_path,
                     file_size < 0 ? "has no size that can be read"
                                   : "is 2 GiB or larger, too large for a MOD module");
        std::fclose(input);
        return abandon_report(report, report_path);
    }
    const std::int32_t file_length = static_cast<std::int32_t>(file_size);
    module_image image;
    const load_status loaded = load_file(input, file_length, image);
    std::fclose(input);
    if (loaded != load_status::loaded) {
        std::fprintf(stderr, "belvane: %s \"%s\"\n", load_failure_reason(loaded), module_path);
        return abandon_report(report, report_path);
    }

    errno = 0;  // so that a failed write below is told by its own reason
    write_report(program, module_path, file_length, image, report);

    // A report that exists after status 0 is complete: every failed write, buffered or at
    // close, ends the run with status 2 and no report.
    bool written = std::ferror(report) == 0 && std::fflush(report) == 0;
    int write_error = errno;
    if (std::fclose(report) != 0 && written) {
        written = false;
        write_error = errno;
    }
    if (!written) {
        if (write_error == 0) write_error = EIO;
        std::fprintf(stderr, "belvane: cannot write \"%s\": %s\n", report_path.c_str(),
                     std::strerror(write_error));
        return abandon_report(nullptr, report_path);
    }
    return status_report;
}

}  // namespace

void write_report(const char* program, const char* module_path, std::int32_t file_length,
                  const module_image& image, std::FILE* out) {
    module_analysis analysis;
    analyse_module(analysis, image, file_length);
    write_banner(program, module_path, out);
    write_report_body(analysis, out);
}

int run_command_line(int argc, char* argv[]) {
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "belvane";
    if (argc != 2) {
        print_usage(program);
        return status_usage;
    }
    return run(program, argv[1]);
}

}  // namespace belvane
