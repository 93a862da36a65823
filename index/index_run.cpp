// The run: the walk in the calling thread and the workers, which take the results in walk
// order through a bounded window and copy them out. The calling thread is one of the workers
// too, while the window is full and once the walk is over.
//
// Each walk item gets the next sequence number and the window slot of that number. A worker
// takes the oldest items not yet taken (a share of those waiting, so that the lock is taken
// less often) and fills their slots. The worker that finishes the next slot in number order
// takes the writer's part, one worker at a time: it writes the filled slots in order, then
// frees them for the walk. No thread of its own waits for the walk or the writing, so that the
// threads are as many as the jobs asked for, and none waits for a processor. So the output
// is the same whatever the number of threads, memory is bounded by the window, and the first
// lines appear at once. The writer's part is the one place that sees every result in order:
// an output added to it (a database) takes each finished result there.
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "index/outputs/database_output.hpp"
#include "common/file_handles.hpp"
#include "common/file_replacement.hpp"
#include "index/index.hpp"
#include "common/interrupt.hpp"
#include "index/outputs/index_reports.hpp"
#include "index/outputs/json_line.hpp"
#include "index/outputs/json_lines_output.hpp"
#include "common/text_encoding.hpp"
#if BELVANE_PREVIEWS
#include "index/outputs/preview_output.hpp"
#endif

namespace belvane {

namespace {

constexpr int status_done = 0;
constexpr int status_failure = 2;
// Interrupted: 128 and the signal's number, as a shell tells a process ended by it.
constexpr int status_signalled = 128;

constexpr std::size_t window_slots_per_job = 32;
constexpr std::size_t walk_batch = 16;
constexpr std::uint64_t largest_work_batch = 16;
constexpr std::size_t smallest_window = 64;
// The writer's part frees the window in this many shares.
constexpr std::size_t writer_shares = 8;
constexpr auto progress_interval = std::chrono::milliseconds(100);
// A temporary report or JSON Lines file is an earlier run's leftover only when it is older than
// this when the run starts, so that a run going on at the same time keeps its own.
constexpr std::int64_t leftover_age_ns = std::int64_t{60} * 1000000000;
// How often a walk that waits for room looks at the interrupt flag.
constexpr auto interrupt_poll_interval = std::chrono::milliseconds(50);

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

test_stop test_stop_asked() {
    test_stop stop;
    const char* text = std::getenv("BELVANE_INDEX_TEST_STOP");
    if (text == nullptr) return stop;
    const std::string asked = text;
    const std::size_t first = asked.find(':');
    const std::size_t second = first == std::string::npos ? first : asked.find(':', first + 1);
    if (second == std::string::npos) return stop;
    const std::string name = asked.substr(0, first);
    const std::string stage = asked.substr(first + 1, second - first - 1);
    const int signal = name == "INT" ? SIGINT : name == "TERM" ? SIGTERM : name == "KILL" ? SIGKILL : 0;
    if (signal == 0 || (stage != "walk" && stage != "written")) return stop;
    stop.signal = signal;
    stop.at_walk = stage == "walk";
    stop.count = std::strtoull(asked.c_str() + second + 1, nullptr, 10);
    return stop;
}

// Sends the signal asked for at its moment. A thread that blocks it waits until the walk's
// thread has taken it (a second at most), so that the stop comes where it was asked.
void stop_for_test(const test_stop& stop, bool at_walk, std::uint64_t count) {
    if (stop.signal == 0 || stop.at_walk != at_walk || stop.count != count) return;
    kill(getpid(), stop.signal);
    for (int i = 0; i < 1000 && !interrupt_requested(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct progress_line {
    bool shown = false;  // standard error is a terminal and --quiet was not given
    bool drawn = false;  // the line is on the screen now
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last_drawn;
};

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
std::int64_t previews_rendered(const index_run& run) {
#if BELVANE_PREVIEWS
    return run.previews.rendered.load(std::memory_order_relaxed);
#else
    (void)run;
    return 0;
#endif
}

bool stop_taking_files(const index_run& run) {
    return interrupt_requested() || run.output_failed.load(std::memory_order_relaxed);
}

// ---- Messages and the progress line (the writer's part, or the walk's thread before and after)

void clear_progress(progress_line& progress) {
    if (!progress.drawn) return;
    std::fputs("\r\33[K", stderr);
    progress.drawn = false;
}

void message(index_run& run, const std::string& text) {
    clear_progress(run.progress);
    std::fprintf(stderr, "%s: %s\n", index_program_name, terminal_text(text).c_str());
}

void draw_progress(index_run& run, bool last) {
    progress_line& progress = run.progress;
    if (!progress.shown) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && progress.drawn && now - progress.last_drawn < progress_interval) return;
    progress.last_drawn = now;
    const double seconds = std::chrono::duration<double>(now - progress.start).count();
    const double rate = seconds > 0 ? static_cast<double>(run.done) / seconds : 0.0;
    // Renders are the long part of a first run with --previews: the line counts them.
    const std::string previews =
        run.settings.previews_site.empty() ? std::string()
                                           : ", " + std::to_string(previews_rendered(run)) + " previews rendered";
    std::fprintf(stderr, "\r%llu of %llu files, %.0f modules/s, %llu errors%s\33[K%s",
                 static_cast<unsigned long long>(run.done),
                 static_cast<unsigned long long>(run.found.load()), rate,
                 static_cast<unsigned long long>(run.errors), previews.c_str(), last ? "\n" : "");
    progress.drawn = !last;
}

// ---- JSON Lines output (index/outputs/json_lines_output.cpp), its failures told by the run

void jsonl_failed(index_run& run, const std::string& text) {
    if (!text.empty()) message(run, text);
    run.any_failure = true;
}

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

// ---- The writer's part

void database_failed(index_run& run, const std::string& text) {
    message(run, text);
    run.any_failure = true;
    run.output_failed = true;
}

void write_entry_messages(index_run& run, const indexed_file& file, const indexed_entry& entry) {
    const module_result& result = entry.result;
    std::string database_message;
    if (!write_to_database(run.database, result, file.unchanged, database_message)) {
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
        !run.reports.descriptor.is_open() && !run.said_members_need_folder) {
        message(run, "modules inside archives get their reports only with --reports-dir");
        run.said_members_need_folder = true;
    }
    stop_for_test(run.stop, false, ++run.entries_written);
}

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

// The hand-over of a part of an archive: the worker that reads it waits until its walk item is
// the next to be written, then writes that part itself, as the writer's part would.
// The items of the worker's batch before the archive are finished: they are marked done first,
// or the archive would wait for them for ever.
struct hand_over_state {
    index_run* run = nullptr;
    std::uint64_t sequence = 0;
    std::uint64_t unmarked = 0;  // the first item of the batch not yet marked done
};

void write_in_order(index_run& run, std::unique_lock<std::mutex>& lock);

// Marks the worker's finished items [state.unmarked, end) done. The lock is held.
void mark_done(reorder_window& window, hand_over_state& state, std::uint64_t end) {
    for (; state.unmarked < end; ++state.unmarked) window.slot(state.unmarked).done = true;
}

void hand_over_entries(void* context, indexed_file& file) {
    hand_over_state& state = *static_cast<hand_over_state*>(context);
    index_run& run = *state.run;
    reorder_window& window = run.window;
    {
        std::unique_lock<std::mutex> lock(window.mutex);
        if (state.unmarked < state.sequence) {
            mark_done(window, state, state.sequence);
            write_in_order(run, lock);
        }
        window.write_turn.wait(lock, [&] { return window.written == state.sequence && !window.writing; });
        window.writing = true;
    }
    write_messages(run, file, false);
    if (jsonl_writing(run.jsonl)) {
        line_batch batch;
        add_lines(run, file, batch);
        flush_lines(run, batch);
    }
    file.entry_count = 0;
    file.handed_over_before = true;
    {
        const std::lock_guard<std::mutex> lock(window.mutex);
        window.writing = false;
    }
    window.write_turn.notify_all();
}

// Writes the filled slots in number order and frees them, unless another worker has the
// writer's part already: that one takes these slots too, as it looks for filled slots again
// before it gives the part up. The lock is held on entry and on return.
void write_in_order(index_run& run, std::unique_lock<std::mutex>& lock) {
    reorder_window& window = run.window;
    if (window.writing) return;
    window.writing = true;
    while (window.written < window.assigned && window.slot(window.written).done) {
        // The filled slots in a row, written without the lock; a share of the window at a
        // time, so that the walk and the workers refill the slots written meanwhile instead
        // of waiting for the whole window to go out.
        const std::uint64_t first = window.written;
        const std::uint64_t last = first + std::max<std::uint64_t>(1, window.slots.size() / writer_shares);
        std::uint64_t end = first;
        while (end < window.assigned && end < last && window.slot(end).done) ++end;
        lock.unlock();
        for (std::uint64_t sequence = first; sequence < end; ++sequence) {
            write_messages(run, window.slot(sequence).file, true);
        }
        write_lines(run, first, end);
        run.done += end - first;
        draw_progress(run, false);
        lock.lock();
        for (std::uint64_t sequence = first; sequence < end; ++sequence) window.slot(sequence).done = false;
        window.written = end;
        window.has_room.notify_one();
        window.write_turn.notify_all();
    }
    window.writing = false;
    window.write_turn.notify_all();
}

// ---- Workers and the walk

// Takes up to `largest` of the items waiting (a share of them, so that the threads take the
// lock less often), indexes them and writes what is in order. The lock is held on entry, with
// an item waiting, and on return.
// What a thread that indexes keeps: its worker and the state its hand-overs need.
struct indexing_thread {
    explicit indexing_thread(index_run& run) : worker{run.settings, nullptr, nullptr, {}, {}} {
        hand_over.run = &run;
        worker.reports = run.reports.descriptor.is_open() ? &run.reports : nullptr;
        worker.hand_over = {&hand_over, hand_over_entries};
        open_worker_lookup(run.database, database);
        worker.database = lookup_of(database);
#if BELVANE_PREVIEWS
        if (run.previews.enabled) worker.previews = &run.previews;
#endif
    }
    ~indexing_thread() { close_worker_lookup(database); }
    indexing_thread(const indexing_thread&) = delete;
    indexing_thread& operator=(const indexing_thread&) = delete;

    worker_lookup database;
    hand_over_state hand_over;
    index_worker worker;
};

void index_items(index_run& run, std::unique_lock<std::mutex>& lock, indexing_thread& thread,
                 std::uint64_t largest) {
    reorder_window& window = run.window;
    const std::uint64_t jobs = static_cast<std::uint64_t>(run.settings.jobs);
    const std::uint64_t count = std::clamp<std::uint64_t>((window.assigned - window.taken) / jobs, 1, largest);
    const std::uint64_t first = window.taken;
    window.taken += count;
    thread.hand_over.unmarked = first;
    lock.unlock();
    for (std::uint64_t sequence = first; sequence < first + count; ++sequence) {
        window_slot& slot = window.slot(sequence);
        thread.hand_over.sequence = sequence;
        index_file(slot.item, thread.worker, slot.file);
    }
    pause_worker_lookup(thread.database);
    lock.lock();
    mark_done(window, thread.hand_over, first + count);
    write_in_order(run, lock);
}

void work(index_run& run) {
    reorder_window& window = run.window;
    indexing_thread thread(run);
    std::unique_lock<std::mutex> lock(window.mutex);
    for (;;) {
        while (window.taken == window.assigned && !window.walk_over) {
            ++window.idle_workers;
            window.has_work.wait(lock);
            --window.idle_workers;
        }
        if (window.taken == window.assigned) break;
        index_items(run, lock, thread, largest_work_batch);
    }
}

void end_walk(reorder_window& window) {
    const std::lock_guard<std::mutex> lock(window.mutex);
    window.walk_over = true;
    window.has_work.notify_all();
}

// Puts a batch of walk items into the window; while it is full, the walk's thread indexes
// items itself, one at a time so that it is soon back to the walk, or waits for room. False
// when the run stops taking files meanwhile.
bool hand_out(index_run& run, std::vector<walk_item>& batch, indexing_thread& thread) {
    reorder_window& window = run.window;
    std::unique_lock<std::mutex> lock(window.mutex);
    // Wakes only as many idle workers as there are items for them: waking a thread costs
    // more than the walk spends on an item.
    const auto wake_workers = [&](std::uint64_t items) {
        for (std::uint64_t i = 0; i < std::min<std::uint64_t>(items, window.idle_workers); ++i) {
            window.has_work.notify_one();
        }
    };
    std::uint64_t placed = 0;
    for (walk_item& item : batch) {
        while (window.assigned - window.written == window.slots.size()) {
            wake_workers(placed);
            placed = 0;
            if (stop_taking_files(run)) return false;
            if (window.taken < window.assigned) {
                index_items(run, lock, thread, 1);
            } else {
                window.has_room.wait_for(lock, interrupt_poll_interval);
            }
        }
        if (stop_taking_files(run)) return false;
        window.slot(window.assigned).item = std::move(item);
        ++window.assigned;
        ++placed;
    }
    wake_workers(placed);
    batch.clear();
    return true;
}

// The walk, in the calling thread, which also indexes: while the window is full, and the
// items left once the walk is over. So the threads that index are as many as the jobs asked
// for, the walk's thread among them, and none is left without a processor.
void walk_collection(index_run& run, collection_walk& walk) {
    indexing_thread thread(run);
    std::vector<walk_item> batch;
    walk_item item;
    bool more = true;
    while (more && !stop_taking_files(run)) {
        // Items go out in batches, and before every read of the list, which may wait.
        while (batch.size() < walk_batch && !(next_item_reads_list(walk) && !batch.empty())) {
            more = next_walk_item(walk, item);
            if (!more || stop_taking_files(run)) break;  // an item the interrupt cut short is not taken
            batch.push_back(std::move(item));
            stop_for_test(run.stop, true, ++run.found);
        }
        if (stop_taking_files(run) || !hand_out(run, batch, thread)) break;
    }
    run.walk_finished = !more && !stop_taking_files(run);
    end_walk(run.window);
    std::unique_lock<std::mutex> lock(run.window.mutex);
    while (run.window.taken < run.window.assigned) index_items(run, lock, thread, 1);
}

// Starts the other workers with SIGINT blocked, so that only this thread takes it. When the
// system refuses a thread, the run goes on with those started: this thread indexes too.
void start_workers(index_run& run, std::vector<std::thread>& workers) {
    const interrupt_blocked blocked;
    try {
        for (int i = 1; i < run.settings.jobs; ++i) workers.emplace_back(work, std::ref(run));
    } catch (const std::system_error&) {
    }
}

std::int64_t wall_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The temporary reports that a killed run left beside the modules, found by the walk, and
// under --reports-dir; only by a run that walked to the end, not after Ctrl-C, when the run
// ends as soon as it can.
void remove_report_leftovers(index_run& run, const std::vector<std::string>& leftovers,
                             std::int64_t before_ns) {
    if (!run.walk_finished || interrupt_requested()) return;
    std::size_t removed = remove_folder_leftovers(run.reports, before_ns);
    for (const std::string& path : leftovers) {
        if (unlink(path.c_str()) == 0) ++removed;
    }
    if (removed > 0) {
        message(run, "removed " + std::to_string(removed) + " temporary report" + (removed == 1 ? "" : "s") +
                         " that an earlier run left unfinished");
    }
}

void tell_database_notes(index_run& run) {
    for (const std::string& note : run.database.notes) message(run, note);
    run.database.notes.clear();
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
        list_file.reset(std::fopen(name.c_str(), "rb"));
        walk.list = list_file.get();
        walk.list_name = name;
        if (walk.list == nullptr) {
            message(run, name + ": " + reason_of(errno));
            return false;
        }
    }
    return true;
}

}  // namespace

int run_index(const index_settings& settings) {
    index_run run{settings};
    run.stop = test_stop_asked();
    run.progress.shown = !settings.quiet && isatty(STDERR_FILENO) == 1;
    run.progress.start = std::chrono::steady_clock::now();
    // A reader of standard output that goes away is an output that could not be written, not
    // the end of the process half way through a report.
    std::signal(SIGPIPE, SIG_IGN);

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
    struct stat reports_status;
    if (run.reports.descriptor.is_open() && fstat(run.reports.descriptor.get(), &reports_status) == 0) {
        walk.passed_over_folders.insert({reports_status.st_dev, reports_status.st_ino});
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
