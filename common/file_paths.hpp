// The two things `belvane` asks of the system about its one module: whether its path names a
// regular file, and a stream of it. Paths are UTF-8 on every system; on Windows they reach the
// system in UTF-16 and the long-path form. Standard library and the system's own calls only.
#pragma once

#include <cstdio>

namespace belvane {

// True when `path` names a regular file, through links (no folder, no device).
bool is_regular_file_path(const char* path);

// fopen(3) of `path` with `mode`; nullptr with errno set when it cannot.
std::FILE* open_path_stream(const char* path, const char* mode);

}  // namespace belvane
