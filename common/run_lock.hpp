// A lock held for a whole run on a file of its own, so that two runs never write the same
// output at once. The lock file is never the output itself, whose locks may belong to a library.
#pragma once

#include <string>

#include "common/file_handles.hpp"

namespace belvane {

struct run_lock {
    std::string file;
    file_descriptor descriptor;  // open and locked while the lock is held
};

// How taking the lock ends: `busy` means another run holds it; `cannot_open` and `failed` come
// with the system's error number.
enum class run_lock_status { taken, busy, cannot_open, failed };

// Creates `file` when absent and locks it, never through a symbolic link. On `cannot_open` or
// `failed`, `error` is errno.
run_lock_status take_run_lock(run_lock& lock, const std::string& file, int& error);

// Removes the lock file and releases the lock; nothing when none is held. A lock that goes
// without it is released, its file left for the next run to take.
void release_run_lock(run_lock& lock);

}  // namespace belvane
