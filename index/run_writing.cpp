// The writer's part: each result's messages and database rows, and its JSON lines, in walk
// order, and the outputs' failures told as they happen.
#include <string>

#include "common/platform.hpp"
#include "index/index_run_internal.hpp"

namespace belvane {

namespace {

void jsonl_failed(index_run& run, const std::string& text) {
    if (!text.empty()) message(run, text);
    run.any_failure = true;
}

void database_failed(index_run& run, const std::string& text) {
    message(run, text);
    run.any_failure = true;
    run.output_failed = true;
}

void write_entry_messages(index_run& run, const indexed_file& file, const indexed_entry& entry) {
    const module_result& result = entry.result;
    std::string database_message;
    if (!write_to_database(run.database, result, file.unchanged, database_message, entry.report_written)) {
        database_failed(run, database_message);
    }
    if (!result.analysed && !file.unchanged) {
        message(run, module_name_of(result) + ": " + result.error);
        ++run.errors;
        run.any_failure = true;
    }
    if (!entry.report_error.empty()) {
        message(run, entry.report_error);
        ++run.errors;
        run.any_failure = true;
    }
    if (result.analysed && !result.member.empty() && run.settings.write_reports &&
        !run.reports.folder.is_open() && !run.said_members_need_folder) {
        message(run, "modules inside archives get their reports only with --reports-dir");
        run.said_members_need_folder = true;
    }
    stop_for_test(run.stop, false, ++run.entries_written);
}

}  // namespace

// ---- JSON Lines (index/outputs/json_lines_output.cpp), their failures told by the run

void flush_lines(index_run& run, line_batch& batch) {
    std::string text;
    if (!flush_lines(run.jsonl, batch, text)) {
        jsonl_failed(run, text);
        run.output_failed = true;
    }
}

// A run that stopped before the walk's end keeps its lines under their temporary name, whatever
// stopped it: Ctrl-C, SIGTERM, or another output that failed.
void close_jsonl(index_run& run, std::int64_t leftovers_before_ns) {
    std::string note;
    std::string failure;
    const char* stop = interrupt_requested() ? "interrupted" : !run.walk_finished ? "stopped" : nullptr;
    if (!close_jsonl(run.jsonl, stop, leftovers_before_ns, note, failure)) jsonl_failed(run, failure);
    if (!note.empty()) message(run, note);
}

// ---- Messages and database rows

// The messages and database rows of the entries `file` holds now; `last` when no more of
// them follow. An archive's rows are written in one transaction, from its first part to its last.
void write_messages(index_run& run, const indexed_file& file, bool last) {
    std::string database_message;
    if (file.archive && file.unchanged) {
        count_unchanged_archive(run.database, file.unchanged_members);
        return;
    }
    if (file.archive && !file.handed_over_before &&
        !begin_archive(run.database, file.path, database_message)) {
        database_failed(run, database_message);
    }
    for (std::size_t i = 0; i < file.entry_count; ++i) write_entry_messages(run, file, file.entries[i]);
    if (file.archive && last && !end_archive(run.database, file.archive_complete, database_message)) {
        database_failed(run, database_message);
    }
}

void add_lines(index_run& run, indexed_file& file, line_batch& batch) {
    for (std::size_t i = 0; i < file.entry_count; ++i) {
        json_line& line = file.entries[i].line;
        if (line.length == 0) continue;
        if (add_line(batch, line)) flush_lines(run, batch);
    }
}

// Writes the JSON lines of the slots [first, end) with as few calls as the system allows,
// straight from the slots: no copy through a stream buffer.
void write_lines(index_run& run, std::uint64_t first, std::uint64_t end) {
    if (!jsonl_writing(run.jsonl)) return;
    line_batch batch;
    for (; first < end; ++first) add_lines(run, run.window.slot(first).file, batch);
    flush_lines(run, batch);
}

void tell_database_notes(index_run& run) {
    for (const std::string& note : run.database.notes) message(run, note);
    run.database.notes.clear();
}

// The temporary reports that a killed run left beside the modules, found by the walk, and
// under --reports-dir; only by a run that walked to the end, not after Ctrl-C, when the run
// ends as soon as it can.
void remove_report_leftovers(index_run& run, const std::vector<std::string>& leftovers,
                             std::int64_t before_ns) {
    if (!run.walk_finished || interrupt_requested()) return;
    std::size_t removed = remove_folder_leftovers(run.reports, before_ns);
    for (const std::string& path : leftovers) {
        int error = 0;
        if (remove_file(path, error)) ++removed;
    }
    if (removed > 0) {
        message(run, "removed " + std::to_string(removed) + " temporary report" + (removed == 1 ? "" : "s") +
                         " that an earlier run left unfinished");
    }
}

}  // namespace belvane
