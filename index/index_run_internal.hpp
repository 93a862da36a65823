// The run's state, shared by its parts: the reorder window (run_window.cpp), the writer's
// part's messages and lines (run_writing.cpp), the progress line (progress_line.cpp), the seam
// for the tests of interruption (test_stop.cpp) and the run itself (index_run.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/interrupt.hpp"
#include "index/index_file_internal.hpp"
#include "index/progress_line_internal.hpp"
#include "index/outputs/database_output.hpp"
#include "index/outputs/index_reports_internal.hpp"
#include "index/outputs/json_lines_output_internal.hpp"
#include "index/sources/collection_walk_internal.hpp"
#if BELVANE_PREVIEWS
#include "index/outputs/preview_output_internal.hpp"
#endif

namespace belvane {

// The window's size: this many slots for each job, and never fewer than smallest_window.
constexpr std::size_t window_slots_per_job = 32;
constexpr std::size_t smallest_window = 64;

struct window_slot {
    walk_item item;
    indexed_file file;
    bool done = false;
};

struct reorder_window {
    std::mutex mutex;
    std::condition_variable has_room;    // the walk waits for a free slot
    std::condition_variable has_work;    // workers wait for an item
    std::condition_variable write_turn;  // an archive's worker waits to hand over its members
    std::vector<window_slot> slots;
    std::uint64_t assigned = 0;  // items handed out by the walk
    std::uint64_t taken = 0;     // items taken by workers
    std::uint64_t written = 0;   // results written out
    std::uint64_t idle_workers = 0;
    bool walk_over = false;
    bool writing = false;  // a worker has the writer's part

    window_slot& slot(std::uint64_t sequence) { return slots[sequence % slots.size()]; }
};

// A seam for the tests of interruption (BELVANE_INDEX_TEST_STOP="SIGNAL:STAGE:COUNT", SIGNAL
// INT, TERM or KILL, STAGE walk or written): the run sends itself the signal once the walk has
// taken COUNT items, or once the writer's part has written COUNT results (an archive's
// members each count), so that a test stops it at a chosen moment rather than after a delay.
struct test_stop {
    int signal = 0;  // 0: no stop
    bool at_walk = false;
    std::uint64_t count = 0;
};

// Reads BELVANE_INDEX_TEST_STOP; no stop when it is absent or not understood.
test_stop test_stop_asked();
// Sends the signal asked for at its moment. A thread that blocks it waits until the walk's
// thread has taken it (a second at most), so that the stop comes where it was asked.
void stop_for_test(const test_stop& stop, bool at_walk, std::uint64_t count);

struct progress_line {
    bool shown = false;  // standard error is a terminal and --quiet was not given
    bool drawn = false;  // the line is on the screen now
    // The items the run expects, from its start: the database's count of the last run over
    // the same walk, or a count of the walk made first; -1 when not known.
    std::int64_t expected = -1;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last_drawn;
};

// progress_text, the line's text: index/progress_line_internal.hpp.

// The walk's items counted before the run, as cheaply as names allow (a folder's listing,
// no file opened; an archive counts as one): -1 when the paths come from --files-from, or
// when interrupted.
std::int64_t count_walk_items(const collection_walk& walk);

struct index_run {
    explicit index_run(const index_settings& chosen) : settings(chosen) {}

    const index_settings& settings;
    reorder_window window;
    jsonl_output jsonl;
    database_output database;
    std::atomic<std::uint64_t> found{0};
    std::atomic<bool> output_failed{false};  // set by the writer's part; stops the walk
    bool walk_finished = false;  // the walk met every item, not stopped part way
    test_stop stop;
    std::uint64_t entries_written = 0;  // the writer's part's own
    // The writer's part's own, read by the walk's thread only after the workers have ended.
    std::uint64_t done = 0;
    std::uint64_t errors = 0;
    bool any_failure = false;
    bool said_members_need_folder = false;
    progress_line progress;
    report_folder reports;  // --reports-dir, open for the whole run
#if BELVANE_PREVIEWS
    preview_output previews;  // --previews
#endif
};

// How many previews the workers have rendered so far; 0 without --previews.
std::int64_t previews_rendered(const index_run& run);

inline bool stop_taking_files(const index_run& run) {
    return interrupt_requested() || run.output_failed.load(std::memory_order_relaxed);
}

// ---- The progress line and the messages (progress_line.cpp)

// One message on standard error, the progress line cleared first.
void message(index_run& run, const std::string& text);
// Draws the progress line, at most every progress_interval unless `last`.
void draw_progress(index_run& run, bool last);

// ---- The writer's part (run_writing.cpp)

// The messages and database rows of the entries `file` holds now; `last` when no more of
// them follow.
void write_messages(index_run& run, const indexed_file& file, bool last);
// The JSON lines of `file`'s entries, into `batch`, which is flushed whenever full.
void add_lines(index_run& run, indexed_file& file, line_batch& batch);
// Writes the batch's lines; a failure is told and stops the walk.
void flush_lines(index_run& run, line_batch& batch);
// Writes the JSON lines of the window's slots [first, end).
void write_lines(index_run& run, std::uint64_t first, std::uint64_t end);
// Ends the JSON Lines, telling what came of them.
void close_jsonl(index_run& run, std::int64_t leftovers_before_ns);
// Tells the notes the database's part left, and forgets them.
void tell_database_notes(index_run& run);
// Removes the temporary reports that a killed run left, found by the walk and under
// --reports-dir, and tells how many.
void remove_report_leftovers(index_run& run, const std::vector<std::string>& leftovers,
                             std::int64_t before_ns);

// ---- The window (run_window.cpp)

// Writes the filled slots in number order, unless another worker has the writer's part. The
// lock is held on entry and on return.
void write_in_order(index_run& run, std::unique_lock<std::mutex>& lock);
// Starts the workers beside the calling thread; as many as the system allows, up to the jobs.
void start_workers(index_run& run, std::vector<std::thread>& workers);
// The walk, in the calling thread, which indexes too; on return every item taken is indexed.
void walk_collection(index_run& run, collection_walk& walk);

}  // namespace belvane
