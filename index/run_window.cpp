// The reorder window: the walk in the calling thread and the workers, which take the results
// in walk order through a bounded window and copy them out. The calling thread is one of the workers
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
#include <algorithm>
#include <system_error>

#include "index/index_run_internal.hpp"

namespace belvane {

namespace {

constexpr std::size_t walk_batch = 16;
constexpr std::uint64_t largest_work_batch = 16;
// The writer's part frees the window in this many shares.
constexpr std::size_t writer_shares = 8;
// How often a walk that waits for room looks at the interrupt flag.
constexpr auto interrupt_poll_interval = std::chrono::milliseconds(50);

// The hand-over of a part of an archive: the worker that reads it waits until its walk item is
// the next to be written, then writes that part itself, as the writer's part would.
// The items of the worker's batch before the archive are finished: they are marked done first,
// or the archive would wait for them for ever.
struct hand_over_state {
    index_run* run = nullptr;
    std::uint64_t sequence = 0;
    std::uint64_t unmarked = 0;  // the first item of the batch not yet marked done
};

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

}  // namespace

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

namespace {

// What a thread that indexes keeps: its worker and the state its hand-overs need.
struct indexing_thread {
    explicit indexing_thread(index_run& run) : worker{run.settings, nullptr, nullptr, {}, {}} {
        hand_over.run = &run;
        worker.reports = run.reports.folder.is_open() ? &run.reports : nullptr;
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

// Takes up to `largest` of the items waiting (a share of them, so that the threads take the
// lock less often), indexes them and writes what is in order. The lock is held on entry, with
// an item waiting, and on return.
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

}  // namespace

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

}  // namespace belvane
