// Loaded into belvane-index with LD_PRELOAD by the tests of a file system whose folder listings
// tell no entry's kind (as some network and older file systems): every entry that readdir()
// returns says DT_UNKNOWN, so that each reader of a listing must ask the file's status instead.
// When BELVANE_KIND_HOOK_MARK names a file, the first listing creates it, so that the test knows
// the hook was in place.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> marked{false};

void mark() {
    if (marked.exchange(true)) return;
    const char* file = std::getenv("BELVANE_KIND_HOOK_MARK");
    if (file == nullptr) return;
    const int descriptor = open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor >= 0) close(descriptor);
}

template <typename Entry>
Entry* without_kind(Entry* entry) {
    if (entry != nullptr) {
        entry->d_type = DT_UNKNOWN;
        mark();
    }
    return entry;
}

}  // namespace

extern "C" dirent* readdir(DIR* listing) {
    static auto* const real = reinterpret_cast<dirent* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir"));
    return without_kind(real(listing));
}

extern "C" dirent64* readdir64(DIR* listing) {
    static auto* const real = reinterpret_cast<dirent64* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir64"));
    return without_kind(real(listing));
}
