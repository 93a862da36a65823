// The database's part of a run: counting what each file does to it, and the last line.
#include "database_output.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "interrupt.hpp"

namespace belvane {

namespace {

// How the walk joins a folder to the names in it.
std::string folder_prefix(const std::string& folder) {
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

void sweep(database_output& output) {
    index_lookup lookup;
    if (!open_index_lookup(lookup, output.database.file, output.sweep_reason)) {
        output.sweep_failed = true;
        return;
    }
    for (const std::string& prefix : output.swept_prefixes) {
        if (!find_gone_under(lookup, prefix, output.gone_candidates, output.sweep_reason)) {
            output.sweep_failed = true;
            break;
        }
    }
    close_index_lookup(lookup);
}

bool of_open_archive(const database_output& output, const module_result& result) {
    return output.database.in_archive && output.database.archive_path == result.path;
}

}  // namespace

bool open_database_output(database_output& output, const std::string& file,
                          const std::vector<std::string>& paths, bool only_output,
                          std::string& message) {
    if (file.empty()) return true;
    // SQLite's allocation statistics take one mutex for every connection of the process on
    // every allocation; the workers' lookups would queue on it. Nothing here reads them.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (open_index_database(output.database, file, message) != database_open_status::opened) {
        return false;
    }
    output.enabled = true;
    output.skip_unchanged_files = only_output;
    for (const std::string& path : paths) {
        struct stat status {};
        if (stat(path.c_str(), &status) == 0 ? S_ISDIR(status.st_mode)
                                             : errno == ENOENT || errno == ENOTDIR) {
            output.swept_prefixes.push_back(folder_prefix(path));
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
    lookup.open = open_index_lookup(lookup.lookup, output.database.file, ignored);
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
                       std::string& message) {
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
        written = store_module(output.database, result, outcome, members_removed, message);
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

bool close_database_output(database_output& output, const std::vector<std::string>& given_folders,
                           bool interrupted, bool quiet, std::string& message,
                           std::string& summary) {
    summary.clear();
    if (!output.enabled) return true;
    if (output.sweeper.joinable()) output.sweeper.join();
    bool written = !output.failed;
    if (written && !interrupted && output.sweep_failed) {
        message = output.sweep_reason;
        written = false;
    }
    if (written && !interrupted) {
        written = remove_if_gone(output.database, output.gone_candidates, output.counts.removed,
                                 message);
        // Folders of the list, which the walk met after the search had started.
        for (const std::string& folder : given_folders) {
            const std::string prefix = folder_prefix(folder);
            if (!written) break;
            if (std::find(output.swept_prefixes.begin(), output.swept_prefixes.end(), prefix) !=
                output.swept_prefixes.end()) {
                continue;
            }
            written = remove_gone_under(output.database, prefix, output.counts.removed, message);
        }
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

}  // namespace belvane
