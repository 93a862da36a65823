// The run: argument count, input and report files, exit status. The analysis and the report
// sections live elsewhere; this layer only maps failures to messages and statuses.
#include <new>
#include <string>

#include "common/file_handles.hpp"
#include "common/file_paths.hpp"
#include "programs/belvane/command_line.hpp"
#include "report/report.hpp"

namespace belvane {

namespace {

constexpr int status_report = 0;
constexpr int status_usage = 1;
constexpr int status_failure = 2;

int not_found(const char* program, const char* module_path) {
    std::printf("cant find \"%s\" !\n", module_path);
    print_usage(program);
    return status_failure;
}

const char* load_failure_reason(load_status status) {
    return status == load_status::out_of_memory ? "not enough memory to load" : "cannot read all of";
}

// Opens, measures and loads the module. Nothing at the report path is touched before this has
// succeeded, so a module that cannot be read leaves an earlier report as it was.
int read_module(const char* program, const char* module_path, const std::string& report_path,
                module_image& image, std::int32_t& file_length) {
    if (!is_regular_file_path(module_path)) return not_found(program, module_path);
    // Read-only: the module is never written, a read-only module is still analysed, and
    // nothing can be lost when closing fails.
    file_stream open_input(open_path_stream(module_path, "rb"));
    std::FILE* const input = open_input.get();
    if (input == nullptr) return not_found(program, module_path);

    if (same_file(module_path, report_path)) {
        std::fprintf(stderr, "belvane: \"%s\" is the module itself; it is left untouched\n",
                     report_path.c_str());
        return status_failure;
    }

    const std::int64_t file_size = get_file_size(input);
    if (file_size < 0 || file_size > largest_module) {
        std::fprintf(stderr, "belvane: \"%s\" %s\n", module_path,
                     file_size < 0 ? "has no size that can be read"
                                   : "is 2 GiB or larger, too large for a MOD module");
        return status_failure;
    }
    file_length = static_cast<std::int32_t>(file_size);
    const load_status loaded = load_file(input, file_length, image);
    open_input.reset();
    if (loaded != load_status::loaded) {
        std::fprintf(stderr, "belvane: %s \"%s\"\n", load_failure_reason(loaded), module_path);
        return status_failure;
    }
    return status_report;
}

int run(const char* program, const char* module_path) {
    const std::string report_path = std::string(module_path) + ".txt";
    module_image image;
    std::int32_t file_length = 0;
    const int read_status = read_module(program, module_path, report_path, image, file_length);
    if (read_status != status_report) return read_status;

    module_analysis analysis;
    analyse_module(analysis, image, file_length);
    const report_file_result result =
        write_report_file(report_path, program, module_path, analysis);
    if (result.status != report_file_status::written) {
        std::fprintf(stderr, "belvane: cannot %s \"%s\": %s\n",
                     result.status == report_file_status::cannot_create ? "create" : "write",
                     report_path.c_str(), result.reason.c_str());
        return status_failure;
    }
    return status_report;
}

}  // namespace

int run_command_line(int argc, char* argv[]) {
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "belvane";
    if (argc != 2) {
        print_usage(program);
        return status_usage;
    }
    try {
        return run(program, argv[1]);
    } catch (const std::bad_alloc&) {
        // Only the path strings and the file system's paths allocate; the image has its own
        // message. Whatever was at the report path is left as it was.
        std::fprintf(stderr, "belvane: not enough memory for \"%s\"\n", argv[1]);
        return status_failure;
    }
}

}  // namespace belvane
