// Loaded into belvane-index with LD_PRELOAD by the tests of the order of the catalogue's
// writing. Every rename() and unlink() into the site's folder (BELVANE_HOOK_SITE) runs alone,
// and after each the site is looked at as a reader would meet it: one line per look goes to
// the file BELVANE_HOOK_REPORT, "rename ok PATH" or "rename broken PATH: PAGE: TARGET" (and
// "unlink ..." alike). With
// BELVANE_HOOK_SIGNAL=S and BELVANE_HOOK_SIGNAL_AT=N, the process sends itself signal S just
// after the Nth rename into the site (and says so in the report, "signal N"); with
// BELVANE_HOOK_FAIL_AT=N, the Nth rename fails as on a full disk ("failed N").
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "tests/catalogue/site_links.hpp"

namespace {

std::mutex hook_mutex;
long renames_seen = 0;

void report(const std::string& line) {
    const char* file = std::getenv("BELVANE_HOOK_REPORT");
    if (file == nullptr) return;
    const int descriptor = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (descriptor < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = write(descriptor, text.data(), text.size());
    close(descriptor);
}

// The site's folder, absolute; empty when none is watched.
std::filesystem::path watched_site() {
    const char* site = std::getenv("BELVANE_HOOK_SITE");
    return site == nullptr ? std::filesystem::path() : std::filesystem::path(site).lexically_normal();
}

// Whether `path` is in the site's folder; temporary files are written there all the time.
bool in_site(const std::filesystem::path& site, const char* path) {
    if (site.empty() || path == nullptr) return false;
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error).lexically_normal();
    const std::string relative = full.lexically_relative(site).string();
    return !error && !relative.empty() && !relative.starts_with("..");
}

// Looks at the site after a change of `path`; true when the change is the Nth rename.
bool look_after(const std::filesystem::path& site, const char* path, bool renamed) {
    const std::vector<std::string> broken = site_links::broken_links(site);
    const std::string change = renamed ? "rename " : "unlink ";
    if (broken.empty()) report(change + "ok " + path);
    for (std::size_t at = 0; at < broken.size() && at < 3; ++at) {
        report(change + "broken " + path + ": " + broken[at]);
    }
    if (!renamed) return false;
    ++renames_seen;
    const char* at = std::getenv("BELVANE_HOOK_SIGNAL_AT");
    return at != nullptr && std::atol(at) == renames_seen;
}

void signal_self() {
    report("signal " + std::to_string(renames_seen));
    const char* signal = std::getenv("BELVANE_HOOK_SIGNAL");
    kill(getpid(), signal != nullptr ? std::atoi(signal) : SIGKILL);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    using rename_call = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<rename_call>(dlsym(RTLD_NEXT, "rename"));
    const std::filesystem::path site = watched_site();
    if (!in_site(site, to)) return real(from, to);
    bool signal_now = false;
    int result = 0;
    int error = 0;
    {
        const std::lock_guard<std::mutex> lock(hook_mutex);
        const char* fail_at = std::getenv("BELVANE_HOOK_FAIL_AT");
        if (fail_at != nullptr && std::atol(fail_at) == renames_seen + 1) {
            ++renames_seen;
            report("failed " + std::to_string(renames_seen));
            errno = ENOSPC;
            return -1;
        }
        result = real(from, to);
        error = errno;
        if (result == 0) signal_now = look_after(site, to, true);
    }
    if (signal_now) signal_self();
    errno = error;
    return result;
}

extern "C" int unlink(const char* path) {
    using unlink_call = int (*)(const char*);
    static const auto real = reinterpret_cast<unlink_call>(dlsym(RTLD_NEXT, "unlink"));
    const std::filesystem::path site = watched_site();
    if (!in_site(site, path)) return real(path);
    const std::lock_guard<std::mutex> lock(hook_mutex);
    const int result = real(path);
    const int error = errno;
    const std::string name = std::filesystem::path(path).filename().string();
    // A temporary file removed changes nothing a reader meets.
    if (result == 0 && name.find(".tmp") == std::string::npos) look_after(site, path, false);
    errno = error;
    return result;
}
