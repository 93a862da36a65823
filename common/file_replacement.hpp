// A file written under a temporary name beside its final path and renamed over that path once
// every byte is written, so that the final path holds the old file or the whole new one at
// every moment, also when the process is killed half way. The text report and the index
// program's JSON Lines are both written this way.
#pragma once

#include <cstdio>
#include <string>

namespace belvane {

// Open from open_replacement until it is closed, committed or discarded. One that goes while
// still open (an early return, an exception) is discarded: its temporary file is removed. One
// closed by close_replacement keeps its temporary file, which is then its caller's.
struct replacement_file {
    std::FILE* stream = nullptr;
    std::string temporary_path;

    replacement_file() = default;
    replacement_file(const replacement_file&) = delete;
    replacement_file& operator=(const replacement_file&) = delete;
    ~replacement_file();
};

// Creates a new file, never through a link, in the folder of `final_path` (so that the rename
// stays within one file system). False, with errno set, when it cannot.
bool open_replacement(const std::string& final_path, replacement_file& file);

// Flushes the stream and closes it; the temporary file stays. False
// when a write, the flush or the close failed; `reason` then says why, as one line.
bool close_replacement(replacement_file& file, std::string& reason);

// close_replacement, then the rename over `final_path`. On any failure the temporary file is
// removed and whatever was at `final_path` stays as it was.
enum class replacement_status { replaced, cannot_write, cannot_rename };
struct replacement_result {
    replacement_status status = replacement_status::replaced;
    std::string reason;
};
replacement_result commit_replacement(replacement_file& file, const std::string& final_path);

// Closes the stream and removes the temporary file, leaving `final_path` as it was.
void discard_replacement(replacement_file& file);

// The system's reason for an error number, as one line; EIO's when the number is 0.
std::string reason_of(int error);

}  // namespace belvane
