// Comparing, replacing and removing the catalogue's files.
#include "catalogue/site/site_files_internal.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/file_replacement.hpp"
#include "common/interrupt.hpp"
#include "catalogue/pages/site_names_internal.hpp"
#include "common/file_handles.hpp"
#include "common/platform.hpp"

namespace belvane {

namespace {

enum class file_found { same, other, absent };

// Whether the regular file at `path` (never through a link) holds exactly `bytes`; `absent`
// when nothing has the name.
file_found compare_file(const std::string& path, std::string_view bytes) {
    int error = 0;
    const file_descriptor descriptor = open_for_reading(path, false, error);
    if (!descriptor.is_open()) return error == ENOENT ? file_found::absent : file_found::other;
    file_status status;
    bool same = status_of_file(descriptor, status, error) && status.kind == file_kind::regular &&
                static_cast<std::uint64_t>(status.size) == bytes.size();
    char buffer[65536];
    std::size_t compared = 0;
    while (same && compared < bytes.size()) {
        const std::int64_t got = read_some(descriptor, buffer, sizeof buffer);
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
        int ignored = 0;
        remove_file(file.temporary_path, ignored);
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
            int error = 0;
            if (rename_replacing(page.temporary_path, path, error)) {
                page.temporary_path.clear();
                continue;
            }
            const std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failed) reason = path + ": " + reason_of(error);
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
    int ignored = 0;
    for (const later_pages::page& page : later.pages) remove_file(page.temporary_path, ignored);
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
    file_status status;
    int error = 0;
    if (status_of_path(path, false, status, error)) {
        if (status.kind == file_kind::folder) return true;
        reason = path + ": not a folder; the catalogue writes its pages in a folder of this name";
        return false;
    }
    if (error != ENOENT) {
        reason = path + ": " + reason_of(error);
        return false;
    }
    if (make_folder(path, error) || error == EEXIST) return ensure_own_folder(path, reason);
    reason = path + ": " + reason_of(error);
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
    std::vector<folder_entry_name> entries;
    int error = 0;
    if (!list_folder_at(folder, entries, error) && entries.empty()) {
        reason = folder + ": " + reason_of(error);
        return false;
    }
    // A listing that failed part way tidies what it listed, as a folder read up to there.
    for (const folder_entry_name& entry : entries) {
        const std::string_view name = entry.name;
        const bool stale = (is_ours(name) && !keep(name)) ||
                           is_temporary_name_of_a_page(name, is_ours);
        if (!stale) continue;
        const std::string path = joined_path(folder, entry.name);
        file_status status;
        // Only files: a folder or a link of such a name is not one the catalogue wrote.
        if (!status_of_path(path, false, status, error) || status.kind != file_kind::regular) continue;
        if (remove_file(path, error)) {
            ++removed;
        } else if (error != ENOENT) {
            reason = path + ": cannot remove: " + reason_of(error);
            return false;
        }
    }
    return true;
}

void own_file_names(const std::string& folder, bool (*is_ours)(std::string_view),
                    std::unordered_set<std::string>& names) {
    std::vector<folder_entry_name> entries;
    int error = 0;
    list_folder_at(folder, entries, error);  // none, or those read, when it fails
    for (folder_entry_name& entry : entries) {
        if (is_ours(entry.name)) names.insert(std::move(entry.name));
    }
}

bool read_site_file(const std::string& path, std::string& bytes) {
    int error = 0;
    const file_stream in = open_stream(path, "rb", error);
    if (in == nullptr) return false;
    bytes.clear();
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) bytes.append(buffer, got);
    return std::ferror(in.get()) == 0;
}

std::string site_path(const std::string& folder, std::string_view name) {
    std::string path = folder;
    for (std::size_t at = 0; at <= name.size();) {
        std::size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        path = joined_path(path, std::string(name.substr(at, end - at)));
        at = end + 1;
    }
    return path;
}

}  // namespace belvane
