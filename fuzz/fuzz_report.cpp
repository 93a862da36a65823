// libFuzzer target: any bytes as a module, through loading, the whole analysis and the whole
// report, written to memory. Besides the sanitizers, it checks that every report is complete.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/report.hpp"

using namespace belvane;

namespace {

bool ends_with(const char* text, std::size_t length, const char* tail) {
    const std::size_t tail_length = std::strlen(tail);
    return length >= tail_length && std::memcmp(text + length - tail_length, tail, tail_length) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(analysable_bytes) + 1024) return -1;  // nothing new past it
    // fmemopen refuses an empty buffer; one spare byte stands in for it.
    std::uint8_t spare = 0;
    std::FILE* input = fmemopen(size > 0 ? const_cast<std::uint8_t*>(data) : &spare,
                                size > 0 ? size : 1, "rb");
    if (input == nullptr) std::abort();
    const std::int64_t file_size = size > 0 ? get_file_size(input) : 0;
    if (file_size != static_cast<std::int64_t>(size)) std::abort();

    module_image image;
    if (load_file(input, static_cast<std::int32_t>(file_size), image) != load_status::loaded) {
        std::abort();
    }
    std::fclose(input);

    char* report = nullptr;
    std::size_t report_length = 0;
    std::FILE* out = open_memstream(&report, &report_length);
    if (out == nullptr) std::abort();
    write_report("belvane", "fuzz.mod", static_cast<std::int32_t>(file_size), image, out);
    if (std::fclose(out) != 0) std::abort();

    const bool complete = std::strncmp(report, "Belvane v2.1 ", 13) == 0 &&
                          std::strstr(report, "\n\nNOTES USED IN PATTERNS :\nno note : ") != nullptr &&
                          std::strstr(report, "\nunknown not empty notes : ") != nullptr &&
                          ends_with(report, report_length, "\n");
    std::free(report);
    if (!complete) std::abort();
    return 0;
}
