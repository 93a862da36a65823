// The database's part of a run: counting what each file does to it, and the last line.
#include "index/outputs/database_output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/interrupt.hpp"
#include "common/path_rules.hpp"
#include "common/platform.hpp"
#include "database/sqlite.hpp"
#include "database/walk_count.hpp"
#include "index/outputs/gone_files.hpp"

namespace belvane {

namespace {

// A folder's prefix in the database's spelling.
std::string stored_folder_prefix(const database_output& output, const std::string& folder) {
    return stored_prefix(stored_path(output.database.working_folder, folder));
}

bool under_any(const std::string& path, const std::vector<std::string>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
        return path.compare(0, prefix.size(), prefix) == 0;
    });
}

// Leaves out of `paths` those under one of `prefixes`.
void drop_under(std::vector<std::string>& paths, const std::vector<std::string>& prefixes) {
    paths.erase(std::remove_if(paths.begin(), paths.end(),
                               [&](const std::string& path) { return under_any(path, prefixes); }),
                paths.end());
}

// A name as a shell takes it back: as it is when it holds only safe characters, otherwise in
// single quotes; a relative name that begins with '-' gets "./", so that it is no option.
std::string shell_word(const std::string& given) {
    const std::string text = !given.empty() && given.front() == '-' ? "./" + given : given;
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("/._-+,:@%=", c) != nullptr;
    });
    if (plain) return text;
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// One line for a folder given whose rows stay: why, and how to drop them on purpose.
std::string kept_rows_note(const database_output& output, const given_folder& folder,
                           std::int64_t rows) {
    const char* why = folder.state == given_folder_state::gone   ? "gone"
                      : folder.state == given_folder_state::empty ? "empty"
                                                                  : "cannot be read";
    const bool one = rows == 1;
    return folder.path + ": " + why + "; the " + std::to_string(rows) + (one ? " module" : " modules") +
           " under it " + (one ? "stays" : "stay") + " in " + output.database.file +
           " (belvane-index --db " + shell_word(output.database.file) + " --forget " +
           shell_word(folder.path) + (one ? " removes it)" : " removes them)");
}

void sweep(database_output& output) {
    index_lookup lookup;
    if (!open_index_lookup(lookup, output.database.file, output.hashes, output.sweep_reason)) {
        output.sweep_failed = true;
        return;
    }
    lookup.working_folder = output.database.working_folder;
    lookup.excluded = output.excluded;
    for (const std::string& prefix : output.swept_prefixes) {
        if (!find_gone_under(lookup, prefix, output.gone_candidates, output.excluded_rows,
                             output.sweep_reason)) {
            output.sweep_failed = true;
            break;
        }
    }
    close_index_lookup(lookup);
}

bool of_open_archive(const database_output& output, const module_result& result) {
    return output.database.in_archive &&
           output.database.archive_path == stored_path(output.database.working_folder, result.path);
}

// --forget, before anything else reads the database.
bool forget_paths(database_output& output, const std::vector<std::string>& paths,
                  std::string& message) {
    for (const std::string& path : paths) {
        std::int64_t removed = 0;
        if (!forget_path(output.database, path, removed, message)) return false;
        if (removed == 0) {
            output.notes.push_back(path + ": --forget: " + output.database.file +
                                   " holds nothing at or under it");
        }
        output.counts.removed += removed;
    }
    return true;
}

}  // namespace

bool open_database_output(database_output& output, const database_request& request,
                          std::string& message) {
    const std::string& file = request.file;
    const bool hashes = request.hashes;
    if (file.empty()) return true;
    turn_off_memory_statistics();
    if (open_index_database(output.database, file, message) != database_open_status::opened) {
        return false;
    }
    output.database.working_folder = working_folder_now();
    if (hashes && !drop_empty_identity_indexes(output.database, message)) {
        output.database.failed = true;  // nothing more is written
        std::string ignored;
        close_index_database(output.database, ignored);
        return false;
    }
    if (!forget_paths(output, request.forget, message)) {
        std::string ignored;
        close_index_database(output.database, ignored);
        return false;
    }
    output.enabled = true;
    output.skip_unchanged_files = request.only_output;
    output.hashes = hashes;
    output.excluded = request.excluded;
    for (const std::string& path : request.paths) {
        file_status status;
        int error = 0;
        const std::string prefix = stored_folder_prefix(output, path);
        if ((status_of_path(path, true, status, error) ? status.kind == file_kind::folder
                                                       : error == ENOENT || error == ENOTDIR) &&
            std::find(output.swept_prefixes.begin(), output.swept_prefixes.end(), prefix) ==
                output.swept_prefixes.end()) {
            output.swept_prefixes.push_back(prefix);
        }
    }
    if (!output.swept_prefixes.empty()) {
        const interrupt_blocked blocked;  // Ctrl-C is for the walk's thread
        try {
            output.sweeper = std::thread(sweep, std::ref(output));
        } catch (const std::system_error&) {
            output.swept_prefixes.clear();  // the writer searches at the end instead
        }
    }
    return true;
}

void open_worker_lookup(const database_output& output, worker_lookup& lookup) {
    // With other outputs every file is read for them anyway, and the writer finds the
    // unchanged ones when it stores them.
    if (!output.enabled || !output.skip_unchanged_files) return;
    std::string ignored;
    // Without a lookup the worker reads every file; the writer still finds the unchanged ones.
    lookup.open = open_index_lookup(lookup.lookup, output.database.file, output.hashes, ignored);
    lookup.lookup.working_folder = output.database.working_folder;
    lookup.lookup.excluded = output.excluded;
}

void close_worker_lookup(worker_lookup& lookup) {
    if (lookup.open) close_index_lookup(lookup.lookup);
    lookup.open = false;
}

void pause_worker_lookup(worker_lookup& lookup) {
    if (lookup.open) end_lookups(lookup.lookup);
}

bool known_unchanged(index_lookup* lookup, const module_result& result) {
    return lookup != nullptr && result.member.empty() &&
           file_unchanged(*lookup, result.path, result.file_size, result.mtime_ns);
}

bool write_to_database(database_output& output, const module_result& result, bool unchanged,
                       std::string& message, const std::string& report_written) {
    if (!output.enabled || output.failed) return true;
    index_counts& counts = output.counts;
    bool written = true;
    if (unchanged) {
        // A member not read again: its row stays when its archive ends.
        bool kept = false;
        if (!result.member.empty()) written = keep_member(output.database, result, kept, message);
        ++counts.unchanged;
    } else if (!result.analysed && result.member.empty() && !of_open_archive(output, result) &&
               path_is_gone(result.path)) {
        // Nothing to hold for a path that names no file: what was there loses its rows. An
        // error of the archive being read is its own error row.
        std::int64_t removed = 0;
        written = remove_module(output.database, result.path, removed, message);
        if (removed > 0) {
            counts.removed += removed;
        } else {
            ++counts.failed;
        }
    } else {
        store_outcome outcome = store_outcome::added;
        std::int64_t members_removed = 0;
        written = store_module(output.database, result, outcome, members_removed, message) &&
                  store_report_path(output.database, result, report_written, message);
        counts.removed += members_removed;
        if (!result.analysed) {
            ++counts.failed;
        } else if (written) {
            ++(outcome == store_outcome::added     ? counts.added
               : outcome == store_outcome::replaced ? counts.updated
                                                    : counts.unchanged);
        }
    }
    output.failed = !written;
    return written;
}

bool begin_archive(database_output& output, const std::string& path, std::string& message) {
    if (!output.enabled || output.failed) return true;
    output.failed = !begin_archive_rows(output.database, path, message);
    return !output.failed;
}

bool end_archive(database_output& output, bool complete, std::string& message) {
    if (!output.enabled || output.failed) return true;
    output.failed = !end_archive_rows(output.database, complete, output.counts.removed, message);
    return !output.failed;
}

bool known_unchanged_archive(index_lookup* lookup, const std::string& path, std::int64_t size,
                             std::int64_t mtime_ns, std::int64_t& members) {
    members = 0;
    return lookup != nullptr && archive_unchanged(*lookup, path, size, mtime_ns, members);
}
void count_unchanged_archive(database_output& output, std::int64_t members) {
    output.counts.unchanged += members;
}

namespace {

// Drops what is gone or excluded under the folders given that were walked, and says which
// folders keep their rows because they are gone, unreadable or empty.
bool bring_folders_up_to_date(database_output& output,
                              const std::vector<given_folder>& given_folders,
                              std::string& message) {
    std::vector<std::string> kept_prefixes;
    for (const given_folder& folder : given_folders) {
        if (folder.state != given_folder_state::walked) {
            kept_prefixes.push_back(stored_folder_prefix(output, folder.path));
        }
    }
    drop_under(output.gone_candidates, kept_prefixes);
    drop_under(output.excluded_rows, kept_prefixes);
    std::int64_t& removed = output.counts.removed;
    if (!remove_if_gone(output.database, output.gone_candidates, removed, message) ||
        !remove_paths(output.database, output.excluded_rows, removed, message)) {
        return false;
    }
    std::vector<std::string> done = output.swept_prefixes;
    std::vector<std::string> told;
    for (const given_folder& folder : given_folders) {
        const std::string prefix = stored_folder_prefix(output, folder.path);
        if (folder.state != given_folder_state::walked) {
            std::int64_t rows = 0;
            if (std::find(told.begin(), told.end(), prefix) != told.end()) continue;
            told.push_back(prefix);
            if (!count_rows_under(output.database, folder.path, rows, message)) return false;
            if (rows > 0) output.notes.push_back(kept_rows_note(output, folder, rows));
            continue;
        }
        // Rows an upgrade left in the old spelling of this folder: read again under the new one.
        if (!remove_old_spelling_under(output.database, folder.path, removed, message)) {
            return false;
        }
        // Folders of the list, which the walk met after the search had started.
        if (std::find(done.begin(), done.end(), prefix) != done.end() ||
            under_any(prefix, kept_prefixes)) {
            continue;
        }
        done.push_back(prefix);
        if (!remove_gone_under(output.database, prefix, output.excluded, removed, message)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool close_database_output(database_output& output,
                           const std::vector<given_folder>& given_folders, bool stopped,
                           bool quiet, std::string& message, std::string& summary) {
    summary.clear();
    if (!output.enabled) return true;
    if (output.sweeper.joinable()) output.sweeper.join();
    bool written = !output.failed;
    if (written && !stopped && output.sweep_failed) {
        message = output.sweep_reason;
        written = false;
    }
    if (written && !stopped) written = bring_folders_up_to_date(output, given_folders, message);
    if (written && !stopped) {
        std::vector<std::string> walked;
        for (const given_folder& folder : given_folders) {
            if (folder.state == given_folder_state::walked) walked.push_back(folder.path);
        }
        written = store_collection_folders(output.database, walked, message);
    }
    // The count is only the progress line's guess of the next run's total: a failure to keep
    // it fails nothing, and the same count is not written again.
    if (written && !stopped && output.walk_items >= 0 && output.walk_items != output.walk_items_before) {
        std::string ignored;
        write_walk_count(output.database, output.walk, output.walk_items, ignored);
    }
    std::string close_reason;
    if (!close_index_database(output.database, close_reason) && written) {
        message = close_reason;
        written = false;
    }
    output.enabled = false;
    // After a failed write the batch was rolled back, so the counts would overstate it.
    const index_counts& c = output.counts;
    const bool changed = c.added + c.updated + c.removed + c.failed > 0;
    if (written && (changed || !quiet)) summary = describe_counts(output.database.file, c);
    return written;
}

std::int64_t last_walk_count(database_output& output, const std::string& walk) {
    output.walk = walk;
    if (!output.enabled) return -1;
    std::string ignored;
    std::int64_t count = -1;
    if (!read_walk_count(output.database, walk, count, ignored)) count = -1;
    if (!holds_no_rows(output.database, output.held_no_rows, ignored)) output.held_no_rows = false;
    output.walk_items_before = count;
    return count;
}

}  // namespace belvane
