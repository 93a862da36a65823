// The Windows inside of file_paths: UTF-8 paths through their UTF-16 long-path form.
#include "common/file_paths.hpp"
#include "common/windows_text.hpp"

namespace belvane {

bool is_regular_file_path(const char* path) { return is_regular_utf8_file(path); }

std::FILE* open_path_stream(const char* path, const char* mode) { return open_utf8_stream(path, mode); }

}  // namespace belvane
