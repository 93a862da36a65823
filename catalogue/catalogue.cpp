// The catalogue's run: the calling thread reads the database in batches of modules, in
// module_id order; workers make each module's page, write it when its bytes change, and its
// row of the table. Once every module is done, the calling thread writes the table, its pages
// of rows and the overview, then removes the pages of modules gone from the database, so that
// at every moment each link of the previous site still leads to a file.
#include "catalogue.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "catalogue_pages.hpp"
#include "catalogue_reading.hpp"
#include "file_replacement.hpp"
#include "preview.hpp"
#include "site_assets.hpp"
#include "site_files.hpp"
#include "site_folder.hpp"
#include "site_names.hpp"

namespace belvane {

namespace {

constexpr std::size_t modules_per_batch = 64;
constexpr std::size_t batches_per_worker = 3;

struct page_batch {
    std::vector<module_record> records;
    std::size_t filled = 0;
    std::vector<table_row> rows;  // one per record, made by the worker
};

// The batches between the reading thread and the workers.
struct batch_queue {
    std::mutex mutex;
    std::condition_variable work_ready;  // a full batch waits, or the reading is over
    std::condition_variable batch_free;  // a batch came back
    std::deque<page_batch*> full;
    std::deque<page_batch*> free;
    bool reading_over = false;
};

struct catalogue_run {
    catalogue_run(const catalogue_settings& chosen, const site_assets& names,
                  const database_features& found)
        : settings(chosen), assets(names), features(found) {}

    const catalogue_settings& settings;
    const site_assets& assets;
    const database_features& features;
    batch_queue queue;
    std::atomic<std::int64_t> written{0};
    std::atomic<bool> failed{false};
    std::mutex failure_mutex;
    std::string failure;
    // With previews: the music of every module that may have one, as the reading thread
    // meets it, so that the previews of no module are removed at the end.
    std::unordered_set<std::string> music_hashes;
};

void fail(catalogue_run& run, const std::string& reason) {
    const std::lock_guard<std::mutex> lock(run.failure_mutex);
    if (!run.failed) run.failure = reason;
    run.failed = true;
}

// Writes one file of the site, counting it when its bytes changed.
bool put_file(catalogue_run& run, const std::string& path, std::string_view bytes) {
    std::string reason;
    switch (write_if_changed(path, bytes, reason)) {
        case file_outcome::unchanged:
            return true;
        case file_outcome::written:
            ++run.written;
            return true;
        case file_outcome::failed:
            fail(run, "cannot write the catalogue's " + reason);
            return false;
    }
    return false;
}

// The folder of the previews, beside the pages; the run of belvane-index writes it.
constexpr const char audio_folder[] = "audio";

// A file of a few kilobytes, whole; false when it cannot be read.
bool read_small_file(const std::string& path, std::string& text) {
    constexpr std::size_t largest = 65536;  // far more than any facts file
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) return false;
    text.resize(largest);
    std::size_t done = 0;
    for (;;) {
        const ssize_t got = read(descriptor, text.data() + done, largest - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            close(descriptor);
            text.resize(done);
            return got == 0;
        }
        done += static_cast<std::size_t>(got);
        if (done == largest) {
            close(descriptor);
            return false;
        }
    }
}

// A module's preview as its facts file in audio/ says, when the site shows previews.
void read_page_preview(const catalogue_settings& settings, module_record& record) {
    page_preview& preview = record.preview;
    preview = page_preview{};
    if (!settings.previews || !record.ok || !record.module || !record.music_hash) return;
    const std::string stem = preview_stem(*record.music_hash, settings.preview_seconds);
    preview.shown = page_preview::state::not_rendered;
    std::string text;
    if (!read_small_file(settings.folder + "/" + audio_folder + "/" + stem + preview_facts_suffix, text)) {
        return;
    }
    preview_result facts;
    if (!read_preview_facts(text, facts)) return;
    preview.shown = facts.status == preview_status::made ? page_preview::state::made : page_preview::state::none;
    if (facts.status == preview_status::made) preview.audio = stem + preview_audio_suffix;
    preview.reason = facts.reason;
    preview.preview_ms = facts.preview_ms;
    preview.song_ms = facts.song_ms;
    preview.waveform_ms = facts.waveform_ms;
    preview.peaks = std::move(facts.peaks);
}

void make_pages(catalogue_run& run) {
    page_text page;
    const std::string folder = run.settings.folder + "/" + module_folder + "/";
    std::unique_lock<std::mutex> lock(run.queue.mutex);
    for (;;) {
        run.queue.work_ready.wait(lock, [&] { return !run.queue.full.empty() || run.queue.reading_over; });
        if (run.queue.full.empty()) return;
        page_batch* batch = run.queue.full.front();
        run.queue.full.pop_front();
        lock.unlock();
        batch->rows.resize(batch->filled);
        for (std::size_t i = 0; i < batch->filled && !run.failed; ++i) {
            module_record& record = batch->records[i];
            read_page_preview(run.settings, record);
            page.bytes.clear();
            module_page(page, record, run.assets, run.features);
            put_file(run, folder + record.page, page.bytes);
            make_table_row(batch->rows[i], record, run.features);
        }
        lock.lock();
        run.queue.free.push_back(batch);
        run.queue.batch_free.notify_one();
    }
}

// Holds the site's folder for the run, so that two runs never write one site at once.
struct folder_lock {
    int descriptor = -1;
    ~folder_lock() {
        if (descriptor >= 0) close(descriptor);
    }
};

bool prepare_folder(const std::string& folder, folder_lock& lock, std::string& message) {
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
    lock.descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.descriptor < 0) {
        message = "cannot use the catalogue's folder \"" + folder + "\": " + reason_of(errno);
        return false;
    }
    if (flock(lock.descriptor, LOCK_EX | LOCK_NB) != 0) {
        message = errno == EWOULDBLOCK
                      ? "the catalogue \"" + folder + "\" is being written by another run; it is left to that run"
                      : "cannot lock the catalogue's folder \"" + folder + "\": " + reason_of(errno);
        return false;
    }
    if (!take_site_folder(lock.descriptor, folder, message)) return false;
    std::string reason;
    for (const char* sub : {module_folder, rows_folder, asset_folder}) {
        if (!ensure_own_folder(folder + "/" + sub, reason)) {
            message = "cannot write the catalogue: " + reason;
            return false;
        }
    }
    return true;
}

bool stop_requested(const catalogue_settings& settings) {
    return settings.stop_requested != nullptr && settings.stop_requested();
}

// Reads every module and has the workers make their pages; the rows of the table come back
// in `rows`, in no particular order.
bool make_module_pages(catalogue_run& run, catalogue_source& source, collection_totals& totals,
                       std::vector<table_row>& rows, bool& stopped) {
    const int workers_wanted = std::max(1, run.settings.jobs);
    std::vector<page_batch> batches(static_cast<std::size_t>(workers_wanted) * batches_per_worker);
    for (page_batch& batch : batches) run.queue.free.push_back(&batch);
    std::vector<std::thread> workers;
    {
        // The workers start with SIGINT blocked, so that Ctrl-C reaches the reading thread,
        // which stops the run, and cuts no worker's write short.
        sigset_t interrupt;
        sigset_t previous;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
        try {
            for (int i = 0; i < workers_wanted; ++i) workers.emplace_back(make_pages, std::ref(run));
        } catch (const std::system_error&) {
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    if (workers.empty()) {
        fail(run, "cannot start a thread for the catalogue");
        return false;
    }
    // A batch that comes back gives up its rows; their order does not matter, as the table
    // is sorted by path.
    std::string reason;
    bool more = true;
    const auto collect = [&](page_batch* batch) {
        for (table_row& row : batch->rows) rows.push_back(std::move(row));
        batch->rows.clear();
    };
    while (more && !run.failed) {
        if (stop_requested(run.settings)) {
            stopped = true;
            break;
        }
        page_batch* batch = nullptr;
        {
            std::unique_lock<std::mutex> lock(run.queue.mutex);
            run.queue.batch_free.wait(lock, [&] { return !run.queue.free.empty(); });
            batch = run.queue.free.front();
            run.queue.free.pop_front();
        }
        collect(batch);
        if (!read_module_batch(source, batch->records, batch->filled, modules_per_batch, reason)) {
            fail(run, reason);
            break;
        }
        more = batch->filled == modules_per_batch;
        for (std::size_t i = 0; i < batch->filled; ++i) {
            const module_record& record = batch->records[i];
            add_to_totals(totals, record);
            if (run.settings.previews && record.music_hash) run.music_hashes.insert(*record.music_hash);
        }
        const std::lock_guard<std::mutex> lock(run.queue.mutex);
        if (batch->filled == 0) {
            run.queue.free.push_back(batch);
            continue;
        }
        run.queue.full.push_back(batch);
        run.queue.work_ready.notify_one();
    }
    {
        const std::lock_guard<std::mutex> lock(run.queue.mutex);
        run.queue.reading_over = true;
        run.queue.work_ready.notify_all();
    }
    for (std::thread& worker : workers) worker.join();
    for (page_batch& batch : batches) collect(&batch);
    return !run.failed && !stopped;
}

bool write_assets(catalogue_run& run, const site_assets& assets) {
    const std::string folder = run.settings.folder + "/" + asset_folder + "/";
    return put_file(run, folder + assets.stylesheet, catalogue_stylesheet) &&
           put_file(run, folder + assets.script, catalogue_table_script) &&
           put_file(run, folder + assets.icon, catalogue_icon);
}

// Removes the previews whose last module is gone (and those of other seconds), as pages
// are removed; counts those kept.
bool tidy_previews(const catalogue_settings& settings, const catalogue_run& run,
                   std::int64_t& kept, std::int64_t& removed, std::string& message) {
    const std::string folder = settings.folder + "/" + audio_folder;
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return true;  // none rendered yet
    std::unordered_set<std::string> keep;
    for (const std::string& hash : run.music_hashes) {
        const std::string stem = preview_stem(hash, settings.preview_seconds);
        keep.insert(stem + preview_audio_suffix);
        keep.insert(stem + preview_facts_suffix);
    }
    std::string reason;
    if (!remove_stale(folder, is_preview_file_name, keep, removed, reason)) {
        message = "cannot tidy the catalogue's previews: " + reason;
        return false;
    }
    kept = 0;
    for (const std::string& name : keep) {
        if (lstat((folder + "/" + name).c_str(), &status) == 0) ++kept;
    }
    return true;
}

}  // namespace

catalogue_status write_catalogue(const catalogue_settings& settings, catalogue_counts& counts,
                                 std::string& message) {
    counts = {};
    // The database first: one that cannot be read leaves DIR as it was, or absent.
    catalogue_source source;
    if (!open_catalogue_source(source, settings.database, message)) {
        return catalogue_status::failed;
    }
    collection_totals totals;
    if (!read_collection_counts(source, totals, message)) {
        close_catalogue_source(source);
        return catalogue_status::failed;
    }
    folder_lock lock;
    if (!prepare_folder(settings.folder, lock, message)) {
        close_catalogue_source(source);
        return catalogue_status::failed;
    }
    site_assets assets;
    assets.stylesheet = fingerprinted_name("catalogue", "css", catalogue_stylesheet);
    assets.script = fingerprinted_name("table", "js", catalogue_table_script);
    assets.icon = fingerprinted_name("icon", "svg", catalogue_icon);
    const database_features features = source.features;
    catalogue_run run{settings, assets, features};

    std::vector<table_row> rows;
    rows.reserve(source.names.size());
    bool stopped = false;
    const bool pages_done = write_assets(run, assets) &&
                            make_module_pages(run, source, totals, rows, stopped);
    close_catalogue_source(source);
    if (!pages_done) {
        if (stopped || stop_requested(settings)) return catalogue_status::stopped;
        message = run.failure;
        return catalogue_status::failed;
    }
    finish_totals(totals);

    std::stable_sort(rows.begin(), rows.end(), [](const table_row& a, const table_row& b) {
        return a.path != b.path ? a.path < b.path : a.member < b.member;
    });
    const auto row_count = static_cast<std::int64_t>(rows.size());
    const std::int64_t rows_pages = std::max<std::int64_t>(1, (row_count + rows_per_page - 1) / rows_per_page);
    std::unordered_set<std::string> kept_rows_pages;
    page_text page;
    bool done = true;
    for (std::int64_t number = 1; done && number <= rows_pages; ++number) {
        const auto first = static_cast<std::size_t>((number - 1) * rows_per_page);
        const auto end = static_cast<std::size_t>(std::min(number * rows_per_page, row_count));
        page.bytes.clear();
        rows_page(page, rows, first, end, number, rows_pages, assets, features);
        kept_rows_pages.insert(rows_page_name(number));
        done = put_file(run, settings.folder + "/" + rows_folder + "/" + rows_page_name(number), page.bytes);
    }
    std::string data;
    if (done) {
        table_data(data, rows);
        done = put_file(run, settings.folder + "/" + table_data_file, data);
    }
    if (done) {
        page.bytes.clear();
        table_page(page, row_count, rows_pages, assets, features);
        done = put_file(run, settings.folder + "/" + table_file, page.bytes);
    }
    if (done) {
        page.bytes.clear();
        overview_page(page, totals, assets);
        done = put_file(run, settings.folder + "/" + overview_file, page.bytes);
    }
    if (!done) {
        // A write that Ctrl-C cut short is the interruption's, not a failure of the disk.
        if (stop_requested(settings)) return catalogue_status::stopped;
        message = run.failure;
        return catalogue_status::failed;
    }

    // Last: the files no page links to any more.
    std::unordered_set<std::string> kept_module_pages;
    kept_module_pages.reserve(source.names.size());
    for (const module_name& name : source.names) kept_module_pages.insert(name.page);
    const std::unordered_set<std::string> kept_assets{assets.stylesheet, assets.script, assets.icon};
    const std::unordered_set<std::string> kept_top_files{overview_file, table_file,
                                                         table_data_file, site_mark_file};
    std::string reason;
    if (!remove_stale(settings.folder, is_site_top_file_name, kept_top_files, counts.removed,
                      reason) ||
        !remove_stale(settings.folder + "/" + module_folder, is_module_page_name,
                      kept_module_pages, counts.removed, reason) ||
        !remove_stale(settings.folder + "/" + rows_folder, is_rows_page_name, kept_rows_pages,
                      counts.removed, reason) ||
        !remove_stale(settings.folder + "/" + asset_folder, is_asset_name, kept_assets,
                      counts.removed, reason)) {
        message = "cannot tidy the catalogue: " + reason;
        return catalogue_status::failed;
    }
    std::int64_t preview_files = 0;
    if (settings.previews && !tidy_previews(settings, run, preview_files, counts.removed, message)) {
        return catalogue_status::failed;
    }
    counts.written = run.written;
    // module pages, rows, table data, table, overview, assets, previews
    counts.pages = row_count + rows_pages + 3 + 3 + preview_files;
    return catalogue_status::written;
}

std::string describe_catalogue(const std::string& folder, const catalogue_counts& counts) {
    return "catalogue " + folder + ": " + std::to_string(counts.pages) + " files, " +
           std::to_string(counts.written) + " written, " + std::to_string(counts.removed) +
           " removed";
}

}  // namespace belvane
