// Comparing, replacing and removing the catalogue's files.
#include "catalogue/site/site_files_internal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "common/file_replacement.hpp"
#include "common/interrupt.hpp"
#include "catalogue/pages/site_names_internal.hpp"
#include "common/file_handles.hpp"

namespace belvane {

namespace {

enum class file_found { same, other, absent };

// Whether the regular file at `path` (never through a link) holds exactly `bytes`; `absent`
// when nothing has the name.
file_found compare_file(const std::string& path, std::string_view bytes) {
    const file_descriptor descriptor(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor.is_open()) return errno == ENOENT ? file_found::absent : file_found::other;
    struct stat status {};
    bool same = fstat(descriptor.get(), &status) == 0 && S_ISREG(status.st_mode) &&
                static_cast<std::uint64_t>(status.st_size) == bytes.size();
    char buffer[65536];
    std::size_t compared = 0;
    while (same && compared < bytes.size()) {
        const ssize_t got = read(descriptor.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || compared + static_cast<std::size_t>(got) > bytes.size()) {
            same = false;
            break;
        }
        same = std::memcmp(buffer, bytes.data() + compared, static_cast<std::size_t>(got)) == 0;
        compared += static_cast<std::size_t>(got);
    }
    return same ? file_found::same : file_found::other;
}

// Writes `bytes` into a new temporary file beside `path`, left open; false with `reason`.
bool write_beside(const std::string& path, std::string_view bytes, replacement_file& file,
                  std::string& reason) {
    if (!open_replacement(path, file)) {
        reason = path + ": " + reason_of(errno);
        return false;
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.stream) != bytes.size()) {
        reason = path + ": " + reason_of(errno);
        discard_replacement(file);
        return false;
    }
    return true;
}

}  // namespace

later_pages::~later_pages() { discard_later_pages(*this); }

file_outcome write_new_or_later(const std::string& path, std::string_view bytes, bool replace_now,
                                std::vector<later_pages::page>& later, std::string& reason) {
    const file_found found = compare_file(path, bytes);
    if (found == file_found::same) return file_outcome::unchanged;
    replacement_file file;
    if (!write_beside(path, bytes, file, reason)) return file_outcome::failed;
    if (found == file_found::absent || replace_now) {
        const replacement_result result = commit_replacement(file, path);
        if (result.status == replacement_status::replaced) {
            return found == file_found::absent ? file_outcome::added : file_outcome::written;
        }
        reason = path + ": " + result.reason;
        return file_outcome::failed;
    }
    std::string why;
    if (!close_replacement(file, why)) {
        std::remove(file.temporary_path.c_str());
        reason = path + ": " + why;
        return file_outcome::failed;
    }
    later.push_back({std::move(file.temporary_path), path.size()});
    return file_outcome::later;
}

bool put_later_pages(later_pages& later, int threads, std::string& reason) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failure_mutex;
    // A page put in place loses its temporary path, so that what is left is what to remove.
    const auto work = [&] {
        for (std::size_t at = next++; at < later.pages.size() && !failed; at = next++) {
            later_pages::page& page = later.pages[at];
            const std::string path = page.temporary_path.substr(0, page.path_length);
            if (rename(page.temporary_path.c_str(), path.c_str()) == 0) {
                page.temporary_path.clear();
                continue;
            }
            const std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failed) reason = path + ": " + reason_of(errno);
            failed = true;
        }
    };
    std::vector<std::thread> workers;
    {
        // As for the pages' writing: Ctrl-C reaches the calling thread, and cuts no rename short.
        const interrupt_blocked blocked;
        try {
            for (int i = 1; i < threads && static_cast<std::size_t>(i) < later.pages.size(); ++i) {
                workers.emplace_back(work);
            }
        } catch (const std::system_error&) {
        }
    }
    work();
    for (std::thread& worker : workers) worker.join();
    std::erase_if(later.pages, [](const later_pages::page& page) { return page.temporary_path.empty(); });
    discard_later_pages(later);
    return !failed;
}

void discard_later_pages(later_pages& later) {
    for (const later_pages::page& page : later.pages) unlink(page.temporary_path.c_str());
    later.pages.clear();
}

file_outcome write_if_changed(const std::string& path, std::string_view bytes,
                              std::string& reason) {
    if (compare_file(path, bytes) == file_found::same) return file_outcome::unchanged;
    replacement_file file;
    if (!write_beside(path, bytes, file, reason)) return file_outcome::failed;
    const replacement_result result = commit_replacement(file, path);
    if (result.status != replacement_status::replaced) {
        reason = path + ": " + result.reason;
        return file_outcome::failed;
    }
    return file_outcome::written;
}

bool ensure_own_folder(const std::string& path, std::string& reason) {
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return true;
        reason = path + ": not a folder; the catalogue writes its pages in a folder of this name";
        return false;
    }
    if (errno != ENOENT) {
        reason = path + ": " + reason_of(errno);
        return false;
    }
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return ensure_own_folder(path, reason);
    reason = path + ": " + reason_of(errno);
    return false;
}

bool remove_stale(const std::string& folder, bool (*is_ours)(std::string_view),
                  const std::unordered_set<std::string>& keep, std::int64_t& removed,
                  std::string& reason) {
    return remove_stale(
        folder, is_ours, [&](std::string_view name) { return keep.count(std::string(name)) > 0; }, removed,
        reason);
}

bool remove_stale(const std::string& folder, bool (*is_ours)(std::string_view),
                  const std::function<bool(std::string_view)>& keep, std::int64_t& removed,
                  std::string& reason) {
    const folder_stream listing(opendir(folder.c_str()));
    if (listing == nullptr) {
        reason = folder + ": " + reason_of(errno);
        return false;
    }
    bool done = true;
    errno = 0;
    while (const dirent* entry = readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        const bool stale = (is_ours(name) && !keep(name)) ||
                           is_temporary_name_of_a_page(name, is_ours);
        if (!stale) continue;
        const std::string path = folder + "/" + std::string(name);
        struct stat status {};
        // Only files: a folder or a link of such a name is not one the catalogue wrote.
        if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (unlink(path.c_str()) == 0) {
            ++removed;
        } else if (errno != ENOENT) {
            reason = path + ": cannot remove: " + reason_of(errno);
            done = false;
            break;
        }
        errno = 0;
    }
    return done;
}

void own_file_names(const std::string& folder, bool (*is_ours)(std::string_view),
                    std::unordered_set<std::string>& names) {
    const folder_stream listing(opendir(folder.c_str()));
    if (listing == nullptr) return;
    while (const dirent* entry = readdir(listing.get())) {
        if (is_ours(entry->d_name)) names.emplace(entry->d_name);
    }
}

bool read_site_file(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    bytes = std::move(all).str();
    return !in.bad();
}

}  // namespace belvane
