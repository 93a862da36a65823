// The run: its outputs opened, the window's walk and workers (run_window.cpp), then the
// outputs closed and the counts told.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/file_handles.hpp"
#include "common/file_replacement.hpp"
#include "common/path_rules.hpp"
#include "common/platform.hpp"
#include "index/index_run_internal.hpp"
#include "index/outputs/json_line.hpp"

namespace belvane {

namespace {

constexpr int status_done = 0;
constexpr int status_failure = 2;
// Interrupted: 128 and the signal's number, as a shell tells a process ended by it.
constexpr int status_signalled = 128;

// A temporary report or JSON Lines file is an earlier run's leftover only when it is older than
// this when the run starts, so that a run going on at the same time keeps its own.
constexpr std::int64_t leftover_age_ns = std::int64_t{60} * 1000000000;

std::int64_t wall_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Opens --files-from, which `list_file` then owns; standard input is never closed.
bool open_list(index_run& run, collection_walk& walk, file_stream& list_file) {
    const std::string& name = run.settings.files_from;
    if (name.empty()) return true;
    walk.list_separator = run.settings.null_separated ? '\0' : '\n';
    if (name == "-") {
        walk.list = stdin;
        walk.list_name = "standard input";
    } else {
        int error = 0;
        list_file = open_stream(name, "rb", error);
        walk.list = list_file.get();
        walk.list_name = name;
        if (walk.list == nullptr) {
            message(run, name + ": " + reason_of(error));
            return false;
        }
    }
    return true;
}

// What the run walks, as text, for the database's count of the last run over the same walk:
// the paths given made absolute, the list's name, and the rules that choose the files.
std::string walk_text(const index_settings& settings, const collection_walk& walk) {
    const std::string working = working_folder_now();
    std::string text = std::string(walk.take_every_file ? "all" : "names") +
                       (walk.take_archives ? " archives\n" : "\n");
    for (const std::string& path : walk.given) text += "path " + stored_path(working, path) + "\n";
    if (!settings.files_from.empty()) {
        text += "list " + (settings.files_from == "-" ? settings.files_from : stored_path(working, settings.files_from)) + "\n";
    }
    for (const std::string& pattern : walk.excluded) text += "exclude " + pattern + "\n";
    return text;
}

}  // namespace

int run_index(const index_settings& settings) {
    index_run run{settings};
    run.stop = test_stop_asked();
    run.progress.shown = !settings.quiet && is_terminal(2);
    run.progress.start = std::chrono::steady_clock::now();
    // A reader of standard output that goes away is an output that could not be written, not
    // the end of the process half way through a report.
    ignore_closed_pipes();

    collection_walk walk;
    walk.given = settings.paths;
    walk.take_every_file = settings.take_every_file;
    walk.take_archives = settings.read_archives;
    walk.excluded = settings.excluded;
    walk.find_report_leftovers = settings.write_reports;
    walk.leftovers_before_ns = wall_clock_ns() - leftover_age_ns;
    file_stream list_file;
    if (!open_list(run, walk, list_file)) return status_failure;
    std::string database_message;
    if (!settings.reports_folder.empty() &&
        !open_report_folder(run.reports, settings.reports_folder, database_message)) {
        message(run, database_message);
        return status_failure;
    }
    file_status reports_status;
    int reports_error = 0;
    if (run.reports.folder.is_open() && status_of_folder(run.reports.folder, reports_status, reports_error)) {
        walk.passed_over_folders.insert({reports_status.device, reports_status.file_id});
    }
    const bool database_only =
        settings.jsonl_path.empty() && !settings.write_reports && settings.reports_folder.empty();
    const database_request request{settings.database_path, settings.paths, settings.forget,
                                   settings.excluded, database_only, settings.hashes};
    if (!open_database_output(run.database, request, database_message)) {
        message(run, database_message);
        return status_failure;
    }
    tell_database_notes(run);
    // The total of the progress line: the database's count of the last run over this walk.
    run.progress.expected = last_walk_count(run.database, walk_text(settings, walk));
#if BELVANE_PREVIEWS
    // After the database, which an upgrade may have changed, and before any worker.
    if (!settings.previews_site.empty() &&
        !open_preview_output(run.previews, settings.previews_site, settings.database_path,
                             settings.preview_seconds, settings.take_site_folder, database_message)) {
        message(run, database_message);
        std::string ignored;
        close_database_output(run.database, {}, true, true, database_message, ignored);
        close_preview_output(run.previews);
        return status_failure;
    }
#endif
    std::string summary;
    std::string jsonl_message;
    if (!open_jsonl(run.jsonl, settings.jsonl_path, jsonl_message)) {
        message(run, jsonl_message);
        close_database_output(run.database, {}, true, true, database_message, summary);
        return status_failure;
    }

    run.window.slots.resize(std::max(smallest_window,
                                     window_slots_per_job * static_cast<std::size_t>(settings.jobs)));
    if (!settings.jsonl_path.empty()) {
        // Every slot's line gets its whole buffer now, so that the memory in use is the same
        // from the first module to the last, however long the lines come. Reserved, not
        // filled: the worker that first encodes into it writes it, instead of this thread
        // writing every slot's before any worker starts.
        for (window_slot& slot : run.window.slots) {
            slot.file.entries.resize(1);
            slot.file.entries[0].line.units.reserve(usual_line_bytes);
        }
    }
    catch_interrupt();
    // Without it, a count of the walk first where the run reads every file (no database, or a
    // new one), of which it is a small part: names only (docs/collections.md). Not beside a
    // database that holds rows, whose rerun may read nothing and would pay a third more for
    // the count: that run shows the files done alone, and keeps its count for the next one.
    if (run.progress.shown && run.progress.expected < 0 &&
        (!run.database.enabled || run.database.held_no_rows)) {
        run.progress.expected = count_walk_items(walk);
    }
    std::vector<std::thread> workers;
    start_workers(run, workers);
    walk_collection(run, walk);
    for (std::thread& worker : workers) worker.join();
    {
        // The last worker to fill a slot wrote it; this only makes sure.
        std::unique_lock<std::mutex> lock(run.window.mutex);
        write_in_order(run, lock);
    }
    draw_progress(run, true);
    remove_report_leftovers(run, walk.report_leftovers, walk.leftovers_before_ns);
    close_report_folder(run.reports);
    list_file.reset();
    walk.list = nullptr;
    close_jsonl(run, walk.leftovers_before_ns);
    // Last, so that the counts are the run's last line on standard error.
    // A run that stopped before its walk's end drops nothing as gone: it has not met them all.
    const bool stopped = !run.walk_finished || interrupt_requested();
    run.database.walk_items = static_cast<std::int64_t>(run.done);
    if (!close_database_output(run.database, walk.given_folders, stopped, settings.quiet,
                               database_message, summary)) {
        // Empty when the failure was told as it happened.
        if (!database_message.empty()) message(run, database_message);
        run.any_failure = true;
    }
    tell_database_notes(run);
    if (!summary.empty()) message(run, summary);
#if BELVANE_PREVIEWS
    if (run.previews.enabled) {
        if (!settings.quiet || previews_rendered(run) > 0) {
            message(run, "previews: " + std::to_string(previews_rendered(run)) + " rendered");
        }
        close_preview_output(run.previews);
    }
#endif

    if (interrupt_requested()) return status_signalled + interrupt_signal();
    return run.any_failure ? status_failure : status_done;
}

}  // namespace belvane
