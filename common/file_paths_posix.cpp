// The POSIX inside of file_paths: the path is handed over as it is.
#include <filesystem>
#include <system_error>

#include "common/file_paths.hpp"

namespace belvane {

bool is_regular_file_path(const char* path) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

std::FILE* open_path_stream(const char* path, const char* mode) { return std::fopen(path, mode); }

}  // namespace belvane
