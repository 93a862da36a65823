// Judging the catalogue's folder, through descriptors: every entry is looked at with
// AT_SYMLINK_NOFOLLOW and opened with O_NOFOLLOW, so that a link of a name the catalogue
// trusts (the mark, a page, a folder) is never followed out of the folder.
#include "catalogue/site/site_folder_internal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "common/file_replacement.hpp"
#include "catalogue/site/site_files_internal.hpp"
#include "catalogue/pages/site_names_internal.hpp"
#include "common/file_handles.hpp"

namespace belvane {

namespace {

// How every page of the version before the mark begins and ends, and its table's data: the
// literals that version wrote, kept here as they were whatever the pages become.
constexpr std::string_view unmarked_page_start =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "script-src 'self'; style-src 'self'; img-src 'self' data:; base-uri 'none'; "
    "form-action 'none'\">\n";
constexpr std::string_view unmarked_page_end =
    "</main>\n<footer>Written by belvane-index from the collection's database.</footer>\n"
    "</body>\n</html>\n";
constexpr std::string_view unmarked_data_start = "\"use strict\";\n// [page, path, ";
constexpr std::string_view unmarked_data_end = "];\n";

// Reads `length` bytes at `offset`; false when the file holds fewer.
bool read_at(int descriptor, off_t offset, std::size_t length, std::string& bytes) {
    bytes.assign(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        const ssize_t step = pread(descriptor, bytes.data() + got, length - got,
                                   offset + static_cast<off_t>(got));
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) return false;
        got += static_cast<std::size_t>(step);
    }
    return true;
}

// True when `name` in the folder is a regular file, never a link, whose bytes begin with
// `start` and end with `end`.
bool file_begins_and_ends(int folder, const std::string& name, std::string_view start,
                          std::string_view end) {
    const file_descriptor file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.is_open() || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size < start.size() + end.size()) return false;
    std::string bytes;
    return read_at(file.get(), 0, start.size(), bytes) && bytes == start &&
           read_at(file.get(), static_cast<off_t>(size - end.size()), end.size(), bytes) &&
           bytes == end;
}

// The entries of the folder open at `folder`, in byte order.
bool sorted_entries(int folder, std::vector<std::string>& names, std::string& reason) {
    // A descriptor of its own, which the listing then owns.
    const folder_stream listing =
        folder_stream_of(file_descriptor(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (listing == nullptr) {
        reason = reason_of(errno);
        return false;
    }
    errno = 0;
    while (const dirent* entry = readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    if (error != 0) {
        reason = reason_of(error);
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

enum class entry_kind { missing, file, folder, other };

// What `name` is in the folder, the link itself when it is one; `reason` is set only when
// it cannot be told.
entry_kind kind_of(int folder, const std::string& name, std::string& reason) {
    struct stat status {};
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error == ENOENT) return entry_kind::missing;
        reason = name + ": " + reason_of(error);
        return entry_kind::other;
    }
    if (S_ISREG(status.st_mode)) return entry_kind::file;
    return S_ISDIR(status.st_mode) ? entry_kind::folder : entry_kind::other;
}

// Whether `name`, an entry of the site's folder itself, is one the version before the mark
// wrote: its pages with that version's head and foot, its table's data, its folders (and the
// folders of groups and of the table's data, which a site whose mark was lost holds),
// and the temporary files of a run that was killed.
bool is_unmarked_top_entry(int folder, const std::string& name, entry_kind kind) {
    if (kind == entry_kind::file) {
        if (name == overview_file || name == table_file) {
            return file_begins_and_ends(folder, name, unmarked_page_start, unmarked_page_end);
        }
        if (name == table_data_file) {
            return file_begins_and_ends(folder, name, unmarked_data_start, unmarked_data_end);
        }
        return is_temporary_name_of_a_page(name, is_site_top_file_name);
    }
    return kind == entry_kind::folder &&
           (name == module_folder || name == rows_folder || name == asset_folder ||
            name == group_folder || name == table_part_folder);
}

bool (*name_test_of(std::string_view folder))(std::string_view) {
    if (folder == module_folder) return is_module_page_name;
    if (folder == rows_folder) return is_rows_page_name;
    if (folder == group_folder) return is_group_page_name;
    if (folder == table_part_folder) return is_table_part_name;
    return is_asset_name;
}

// Looks into one of the three folders: every entry must be a file of the folder's names.
site_folder_verdict judge_own_subfolder(int folder, const std::string& sub, std::string& found,
                                        std::string& reason) {
    const file_descriptor inside(openat(folder, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> names;
    if (!inside.is_open() || !sorted_entries(inside.get(), names, reason)) {
        if (!inside.is_open()) reason = reason_of(errno);
        reason = sub + ": " + reason;
        return site_folder_verdict::unreadable;
    }
    bool (*is_ours)(std::string_view) = name_test_of(sub);
    for (const std::string& name : names) {
        const entry_kind kind = kind_of(inside.get(), name, reason);
        if (kind == entry_kind::missing) continue;  // gone while looked at
        if (!reason.empty()) {
            reason = sub + "/" + reason;
            return site_folder_verdict::unreadable;
        }
        if (kind != entry_kind::file ||
            !(is_ours(name) || is_temporary_name_of_a_page(name, is_ours))) {
            found = sub + "/" + name;
            return site_folder_verdict::foreign;
        }
    }
    return site_folder_verdict::own;
}

// The mark: a regular file, not a link, that begins with the mark's first line.
site_folder_verdict judge_mark(int folder, entry_kind kind, std::string& found) {
    found = site_mark_file;
    if (kind != entry_kind::file) return site_folder_verdict::foreign;
    const file_descriptor file(openat(folder, site_mark_file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    std::string first;
    const bool marked = file.is_open() && fstat(file.get(), &status) == 0 &&
                        S_ISREG(status.st_mode) &&
                        read_at(file.get(), 0, site_mark_first_line.size(), first) &&
                        first == site_mark_first_line;
    if (!marked) return site_folder_verdict::foreign;
    found.clear();
    return site_folder_verdict::own;
}

}  // namespace

bool is_site_top_file_name(std::string_view name) {
    return name == overview_file || name == table_file || name == table_data_file ||
           name == site_mark_file;
}

site_folder_verdict judge_site_folder(int folder_descriptor, std::string& found,
                                      std::string& reason) {
    found.clear();
    const entry_kind mark = kind_of(folder_descriptor, site_mark_file, reason);
    if (mark != entry_kind::missing) {
        if (!reason.empty()) return site_folder_verdict::unreadable;
        return judge_mark(folder_descriptor, mark, found);
    }
    // No mark: the folder must be empty, or hold only what the version before the mark wrote.
    std::vector<std::string> names;
    if (!sorted_entries(folder_descriptor, names, reason)) return site_folder_verdict::unreadable;
    for (const std::string& name : names) {
        const entry_kind kind = kind_of(folder_descriptor, name, reason);
        if (kind == entry_kind::missing) continue;
        if (!reason.empty()) return site_folder_verdict::unreadable;
        if (!is_unmarked_top_entry(folder_descriptor, name, kind)) {
            found = name;
            return site_folder_verdict::foreign;
        }
        if (kind == entry_kind::folder) {
            const site_folder_verdict inside = judge_own_subfolder(folder_descriptor, name, found, reason);
            if (inside != site_folder_verdict::own) return inside;
        }
    }
    return site_folder_verdict::own;
}

bool take_site_folder(int folder_descriptor, const std::string& folder, std::string& message) {
    std::string found;
    std::string reason;
    switch (judge_site_folder(folder_descriptor, found, reason)) {
        case site_folder_verdict::own:
            break;
        case site_folder_verdict::foreign:
            message = "the catalogue's folder \"" + folder + "\" holds \"" + found +
                      "\", which is not of a site of belvane-index; it is left untouched";
            return false;
        case site_folder_verdict::unreadable:
            message = "cannot use the catalogue's folder \"" + folder + "\": " + reason;
            return false;
    }
    // The mark first, so that a run killed at any point leaves a folder it knows. A mark there
    // already stays as it is: it may hold the record of what the pages were made from.
    struct stat status {};
    if (fstatat(folder_descriptor, site_mark_file, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
        return true;
    }
    if (write_if_changed(folder + "/" + site_mark_file, site_mark_text, reason) ==
        file_outcome::failed) {
        message = "cannot write the catalogue's " + reason;
        return false;
    }
    return true;
}

bool prepare_site_folder(const std::string& folder, folder_lock& lock, std::string& message) {
    struct stat status {};
    if (stat(folder.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            message = "the catalogue's folder \"" + folder + "\" is not a folder; it is left untouched";
            return false;
        }
    } else if (errno == ENOENT) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            message = "cannot create the catalogue's folder \"" + folder + "\": " + error.message();
            return false;
        }
    } else {
        message = "cannot use the catalogue's folder \"" + folder + "\": " + reason_of(errno);
        return false;
    }
    lock.descriptor.reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock.descriptor.is_open()) {
        message = "cannot use the catalogue's folder \"" + folder + "\": " + reason_of(errno);
        return false;
    }
    if (flock(lock.descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
        message = errno == EWOULDBLOCK
                      ? "the catalogue \"" + folder + "\" is being written by another run; it is left to that run"
                      : "cannot lock the catalogue's folder \"" + folder + "\": " + reason_of(errno);
        return false;
    }
    if (!take_site_folder(lock.descriptor.get(), folder, message)) return false;
    std::string reason;
    for (const char* sub : {module_folder, rows_folder, asset_folder, group_folder, table_part_folder}) {
        if (!ensure_own_folder(folder + "/" + sub, reason)) {
            message = "cannot write the catalogue: " + reason;
            return false;
        }
    }
    return true;
}

}  // namespace belvane
