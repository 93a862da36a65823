// Judging the catalogue's folder, through the folder held open: every entry is looked at and
// opened inside it, never through a link, so that a link of a name the catalogue trusts (the
// mark, a page, a folder) is never followed out of the folder.
#include "catalogue/site/site_folder_internal.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "common/file_replacement.hpp"
#include "catalogue/site/site_files_internal.hpp"
#include "catalogue/pages/site_names_internal.hpp"
#include "common/file_handles.hpp"
#include "common/platform.hpp"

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
bool read_bytes_at(const file_descriptor& file, std::int64_t offset, std::size_t length, std::string& bytes) {
    bytes.assign(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        const std::int64_t step = read_at(file, bytes.data() + got, length - got,
                                          offset + static_cast<std::int64_t>(got));
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) return false;
        got += static_cast<std::size_t>(step);
    }
    return true;
}

// True when `name` in the folder is a regular file, never a link, whose bytes begin with
// `start` and end with `end`.
bool file_begins_and_ends(const folder_handle& folder, const std::string& name, std::string_view start,
                          std::string_view end) {
    int error = 0;
    const file_descriptor file = open_for_reading_in(folder, name, error);
    file_status status;
    if (!file.is_open() || !status_of_file(file, status, error) || status.kind != file_kind::regular) {
        return false;
    }
    const auto size = static_cast<std::uint64_t>(status.size);
    if (size < start.size() + end.size()) return false;
    std::string bytes;
    return read_bytes_at(file, 0, start.size(), bytes) && bytes == start &&
           read_bytes_at(file, static_cast<std::int64_t>(size - end.size()), end.size(), bytes) &&
           bytes == end;
}

// The entries of the folder held open, in byte order.
bool sorted_entries(const folder_handle& folder, std::vector<std::string>& names, std::string& reason) {
    std::vector<folder_entry_name> entries;
    int error = 0;
    if (!list_folder(folder, entries, error)) {
        reason = reason_of(error);
        return false;
    }
    for (folder_entry_name& entry : entries) names.push_back(std::move(entry.name));
    std::sort(names.begin(), names.end());
    return true;
}

enum class entry_kind { missing, file, folder, other };

// What `name` is in the folder, the link itself when it is one; `reason` is set only when
// it cannot be told.
entry_kind kind_of(const folder_handle& folder, const std::string& name, std::string& reason) {
    file_status status;
    int error = 0;
    if (!status_in(folder, name, status, error)) {
        if (error == ENOENT) return entry_kind::missing;
        reason = name + ": " + reason_of(error);
        return entry_kind::other;
    }
    if (status.kind == file_kind::regular) return entry_kind::file;
    return status.kind == file_kind::folder ? entry_kind::folder : entry_kind::other;
}

// Whether `name`, an entry of the site's folder itself, is one the version before the mark
// wrote: its pages with that version's head and foot, its table's data, its folders (and the
// folders of groups and of the table's data, which a site whose mark was lost holds),
// and the temporary files of a run that was killed.
bool is_unmarked_top_entry(const folder_handle& folder, const std::string& name, entry_kind kind) {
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
site_folder_verdict judge_own_subfolder(const folder_handle& folder, const std::string& sub, std::string& found,
                                        std::string& reason) {
    int error = 0;
    const folder_handle inside = open_folder_in(folder, sub, false, error);
    std::vector<std::string> names;
    if (!inside.is_open() || !sorted_entries(inside, names, reason)) {
        if (!inside.is_open()) reason = reason_of(error);
        reason = sub + ": " + reason;
        return site_folder_verdict::unreadable;
    }
    bool (*is_ours)(std::string_view) = name_test_of(sub);
    for (const std::string& name : names) {
        const entry_kind kind = kind_of(inside, name, reason);
        if (kind == entry_kind::missing) continue;  // gone while looked at
        if (!reason.empty()) {
            reason = joined_path(sub, reason);
            return site_folder_verdict::unreadable;
        }
        if (kind != entry_kind::file ||
            !(is_ours(name) || is_temporary_name_of_a_page(name, is_ours))) {
            found = joined_path(sub, name);
            return site_folder_verdict::foreign;
        }
    }
    return site_folder_verdict::own;
}

// The mark: a regular file, not a link, that begins with the mark's first line.
site_folder_verdict judge_mark(const folder_handle& folder, entry_kind kind, std::string& found) {
    found = site_mark_file;
    if (kind != entry_kind::file) return site_folder_verdict::foreign;
    int error = 0;
    const file_descriptor file = open_for_reading_in(folder, site_mark_file, error);
    file_status status;
    std::string first;
    const bool marked = file.is_open() && status_of_file(file, status, error) &&
                        status.kind == file_kind::regular &&
                        read_bytes_at(file, 0, site_mark_first_line.size(), first) &&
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

site_folder_verdict judge_site_folder(const folder_handle& folder, std::string& found,
                                      std::string& reason) {
    found.clear();
    const entry_kind mark = kind_of(folder, site_mark_file, reason);
    if (mark != entry_kind::missing) {
        if (!reason.empty()) return site_folder_verdict::unreadable;
        return judge_mark(folder, mark, found);
    }
    // No mark: the folder must be empty, or hold only what the version before the mark wrote.
    std::vector<std::string> names;
    if (!sorted_entries(folder, names, reason)) return site_folder_verdict::unreadable;
    for (const std::string& name : names) {
        const entry_kind kind = kind_of(folder, name, reason);
        if (kind == entry_kind::missing) continue;
        if (!reason.empty()) return site_folder_verdict::unreadable;
        if (!is_unmarked_top_entry(folder, name, kind)) {
            found = name;
            return site_folder_verdict::foreign;
        }
        if (kind == entry_kind::folder) {
            const site_folder_verdict inside = judge_own_subfolder(folder, name, found, reason);
            if (inside != site_folder_verdict::own) return inside;
        }
    }
    return site_folder_verdict::own;
}

bool take_site_folder(const folder_handle& site, const std::string& folder, std::string& message) {
    std::string found;
    std::string reason;
    switch (judge_site_folder(site, found, reason)) {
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
    file_status status;
    int error = 0;
    if (status_in(site, site_mark_file, status, error) && status.kind == file_kind::regular) {
        return true;
    }
    if (write_if_changed(joined_path(folder, site_mark_file), site_mark_text, reason) ==
        file_outcome::failed) {
        message = "cannot write the catalogue's " + reason;
        return false;
    }
    return true;
}

bool prepare_site_folder(const std::string& folder, folder_lock& lock, std::string& message) {
    file_status status;
    int error = 0;
    if (status_of_path(folder, true, status, error)) {
        if (status.kind != file_kind::folder) {
            message = "the catalogue's folder \"" + folder + "\" is not a folder; it is left untouched";
            return false;
        }
    } else if (error == ENOENT) {
        if (!make_folders(folder, error)) {
            message = "cannot create the catalogue's folder \"" + folder + "\": " + reason_of(error);
            return false;
        }
    } else {
        message = "cannot use the catalogue's folder \"" + folder + "\": " + reason_of(error);
        return false;
    }
    switch (lock_folder(folder, lock.held, error)) {
        case lock_result::taken:
            break;
        case lock_result::busy:
            message = "the catalogue \"" + folder + "\" is being written by another run; it is left to that run";
            return false;
        case lock_result::failed:
            // A folder that cannot even be opened is one that cannot be used; else the lock failed.
            if (int open_error = 0; !open_folder(folder, true, open_error).is_open()) {
                message = "cannot use the catalogue's folder \"" + folder + "\": " + reason_of(open_error);
            } else {
                message = "cannot lock the catalogue's folder \"" + folder + "\": " + reason_of(error);
            }
            return false;
    }
    if (!take_site_folder(lock.held, folder, message)) return false;
    std::string reason;
    for (const char* sub : {module_folder, rows_folder, asset_folder, group_folder, table_part_folder}) {
        if (!ensure_own_folder(joined_path(folder, sub), reason)) {
            message = "cannot write the catalogue: " + reason;
            return false;
        }
    }
    return true;
}

}  // namespace belvane
