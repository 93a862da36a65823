// The catalogue's run: the calling thread reads the database in batches of modules, in
// module_id order; workers make each module's page, write it when its bytes change, and its
// row of the table. Once every module is done, the group pages are made, then the calling
// thread writes the table, its pages of rows and the overview. So that at every moment each
// link of a page that the site's index.html reaches leads to a file, a page not there yet goes
// into place at once (no page of the site links to it), and so does a page that replaces one
// when what it leads to was there before the run: a module's page whose groups all had pages,
// a group's page whose modules all had pages, in a site that a run finished. Any other waits
// beside the page it replaces until every page is written. The pages of modules gone from the database are removed last.
#include "catalogue/catalogue.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "catalogue/catalogue_changes_internal.hpp"
#include "catalogue/pages/catalogue_pages_internal.hpp"
#include "catalogue/reading/catalogue_reading_internal.hpp"
#include "common/file_handles.hpp"
#include "common/file_replacement.hpp"
#include "common/interrupt.hpp"
#include "common/path_rules.hpp"
#include "common/platform.hpp"
#include "preview/preview.hpp"
#include "catalogue/site/site_assets_internal.hpp"
#include "catalogue/site/site_files_internal.hpp"
#include "catalogue/site/site_folder_internal.hpp"
#include "catalogue/pages/site_names_internal.hpp"
#include "catalogue/site/site_record_internal.hpp"
#include "catalogue/site/table_files_internal.hpp"
#include "catalogue/site/page_preview_internal.hpp"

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
                  const database_features& found, const catalogue_source& read)
        : settings(chosen), source(read), assets(names), features(found) {}

    const catalogue_settings& settings;
    const catalogue_source& source;  // the workers read its names and groups only
    const site_assets& assets;
    const database_features& features;
    batch_queue queue;
    std::atomic<std::int64_t> written{0};
    std::atomic<bool> failed{false};
    std::mutex failure_mutex;
    std::string failure;
    std::mutex damage_mutex;
    std::vector<std::string> damage;  // the lines of damage, as the workers meet them
    // The pages that replace pages of the site: those of modules and groups, in any order,
    // and then the table's files and the overview, in order.
    std::mutex later_mutex;
    later_pages later;
    later_pages later_in_order;
    // Whether the site is one that a run finished (its record was there, and no run touched it
    // since), so that every page there leads only to pages there; then the group pages there
    // before the run, and the module pages the run added.
    bool site_was_whole = false;
    std::unordered_set<std::string> groups_there;
    std::unordered_set<std::string> modules_added;
    // With previews: the music of every module that may have one, as the reading thread
    // meets it, so that the previews of no module are removed at the end.
    std::unordered_set<std::string> music_hashes;
};

void fail(catalogue_run& run, const std::string& reason) {
    const std::lock_guard<std::mutex> lock(run.failure_mutex);
    if (!run.failed) run.failure = reason;
    run.failed = true;
}

// Counts a file whose bytes changed (`added`: it is new), or fails the run with why it could
// not be written.
bool count_written(catalogue_run& run, file_outcome outcome, const std::string& reason, bool& added) {
    added = outcome == file_outcome::added;
    if (outcome == file_outcome::failed) {
        fail(run, "cannot write the catalogue's " + reason);
        return false;
    }
    if (outcome != file_outcome::unchanged) ++run.written;
    return true;
}

// Writes one file of the site, counting it when its bytes changed.
bool put_file(catalogue_run& run, const std::string& path, std::string_view bytes) {
    std::string reason;
    const file_outcome outcome = write_if_changed(path, bytes, reason);
    bool added = false;
    return count_written(run, outcome, reason, added);
}

// Writes one page: at once when it is new or `replace_now`, beside the page it replaces
// otherwise, into `later`; `added` tells whether it is new.
bool put_page(catalogue_run& run, const std::string& path, std::string_view bytes, bool replace_now,
              std::vector<later_pages::page>& later, bool& added) {
    std::string reason;
    const file_outcome outcome = write_new_or_later(path, bytes, replace_now, later, reason);
    return count_written(run, outcome, reason, added);
}

// A thread's pages that replace others, and the module pages it added.
void hand_over_later(catalogue_run& run, std::vector<later_pages::page>& later,
                     std::vector<std::string>& added) {
    const std::lock_guard<std::mutex> lock(run.later_mutex);
    for (later_pages::page& page : later) run.later.pages.push_back(std::move(page));
    for (std::string& name : added) run.modules_added.insert(std::move(name));
    later.clear();
    added.clear();
}

// Whether a module's page, replacing the one there, leads only to group pages there before
// the run, whose links all lead to pages as they were.
bool groups_were_there(const catalogue_run& run, const module_record& record) {
    const auto there = [&](const std::string& page) { return page.empty() || run.groups_there.count(page) > 0; };
    return there(record.same_file) && there(record.same_music) &&
           std::all_of(record.shared_samples.begin(), record.shared_samples.end(), there);
}

void make_pages(catalogue_run& run) {
    page_text page;
    std::vector<later_pages::page> later;
    std::vector<std::string> added;
    bool is_new = false;
    const std::string folder = joined_path(run.settings.folder, module_folder);
    std::unique_lock<std::mutex> lock(run.queue.mutex);
    for (;;) {
        run.queue.work_ready.wait(lock, [&] { return !run.queue.full.empty() || run.queue.reading_over; });
        if (run.queue.full.empty()) {
            lock.unlock();
            hand_over_later(run, later, added);
            return;
        }
        page_batch* batch = run.queue.full.front();
        run.queue.full.pop_front();
        lock.unlock();
        batch->rows.resize(batch->filled);
        for (std::size_t i = 0; i < batch->filled && !run.failed; ++i) {
            module_record& record = batch->records[i];
            find_links(run.source, record);
            read_page_preview(run.settings, record);
            if (!record.damage.empty() || !record.preview.damage.empty()) {
                const std::lock_guard<std::mutex> damage_lock(run.damage_mutex);
                damage_lines(run.settings, record, run.damage);
            }
            page.bytes.clear();
            module_page(page, record, run.assets, run.features);
            put_page(run, joined_path(folder, record.page), page.bytes, run.site_was_whole && groups_were_there(run, record),
                     later, is_new);
            // Only a site that was whole keeps group pages in place by them.
            if (is_new && run.site_was_whole) added.push_back(record.page);
            make_table_row(batch->rows[i], record, run.features);
        }
        lock.lock();
        run.queue.free.push_back(batch);
        run.queue.batch_free.notify_one();
    }
}

bool stop_requested(const catalogue_settings& settings) {
    return settings.stop_requested != nullptr && settings.stop_requested();
}

// Reads every module and has the workers make their pages; the rows of the table come back
// into `rows`, in no particular order.
bool make_module_pages(catalogue_run& run, catalogue_source& source, collection_totals& totals,
                       table_row_store& rows, bool& stopped) {
    const int workers_wanted = std::max(1, run.settings.jobs);
    std::vector<page_batch> batches(static_cast<std::size_t>(workers_wanted) * batches_per_worker);
    for (page_batch& batch : batches) run.queue.free.push_back(&batch);
    std::vector<std::thread> workers;
    {
        // The workers start with SIGINT blocked, so that Ctrl-C reaches the reading thread,
        // which stops the run, and cuts no worker's write short.
        const interrupt_blocked blocked;
        try {
            for (int i = 0; i < workers_wanted; ++i) workers.emplace_back(make_pages, std::ref(run));
        } catch (const std::system_error&) {
        }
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
        for (table_row& row : batch->rows) {
            if (!keep_row(rows, std::move(row))) {
                fail(run, "cannot write the catalogue's " + rows.failure);
                break;
            }
        }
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
        if (run.failed) {
            const std::lock_guard<std::mutex> lock(run.queue.mutex);
            run.queue.free.push_back(batch);
            break;
        }
        if (!read_module_batch(source, batch->records, batch->filled, modules_per_batch, reason)) {
            fail(run, reason);
            break;
        }
        more = batch->filled == modules_per_batch;
        for (std::size_t i = 0; i < batch->filled; ++i) {
            const module_record& record = batch->records[i];
            add_to_totals(totals, record);
            note_shared_samples(source, record);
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

// The pages of the groups of modules, by `jobs` threads; their names go into `kept`.
bool write_group_pages(catalogue_run& run, const catalogue_source& source,
                       std::unordered_set<std::string>& kept) {
    struct group_kind {
        const std::vector<sharing_group>* groups;
        group_words words;
    };
    const group_kind kinds[] = {
        {&source.file_groups, copies_words},
        {&source.music_groups, music_words},
        {&source.sample_groups, sample_words},
    };
    std::vector<std::pair<const group_kind*, const sharing_group*>> jobs;
    for (const group_kind& kind : kinds) {
        for (const sharing_group& group : *kind.groups) {
            jobs.emplace_back(&kind, &group);
            kept.insert(group.page);
        }
    }
    std::atomic<std::size_t> next{0};
    const std::string folder = joined_path(run.settings.folder, group_folder);
    const auto work = [&] {
        page_text page;
        group_page_source listed;
        std::vector<later_pages::page> later;
        std::vector<std::string> none_added;
        bool is_new = false;
        for (std::size_t i = next++; i < jobs.size() && !run.failed; i = next++) {
            const group_kind& kind = *jobs[i].first;
            const sharing_group& group = *jobs[i].second;
            listed.title = kind.words.title;
            listed.explanation = kind.words.explanation;
            listed.members.clear();
            listed.kept = {};
            if (const module_name* kept = group.kept >= 0 ? name_of(source, group.kept) : nullptr) {
                listed.kept = {kept->page, kept->shown.empty() ? kept->label : kept->shown, "",
                               kept->shown.empty() ? std::string() : kept->label};
            }
            for (std::size_t at = 0; at < group.modules.size(); ++at) {
                if (at > 0 && group.modules[at - 1] == group.modules[at]) continue;
                if (listed.members.size() == shown_links) break;
                const module_name* name = name_of(source, group.modules[at]);
                if (name == nullptr) continue;
                listed.members.push_back({name->page, name->shown.empty() ? name->label : name->shown,
                                          group.notes.empty() ? "" : group.notes[at],
                                          name->shown.empty() ? std::string() : name->label});
            }
            listed.more = group.distinct - static_cast<std::int64_t>(listed.members.size());
            page.bytes.clear();
            group_page(page, listed, run.assets);
            // A module page added may lead to a group page not written yet.
            const bool modules_were_there =
                std::none_of(listed.members.begin(), listed.members.end(),
                             [&](const group_member& member) { return run.modules_added.count(member.page) > 0; }) &&
                run.modules_added.count(listed.kept.page) == 0;
            put_page(run, joined_path(folder, group.page), page.bytes, run.site_was_whole && modules_were_there, later,
                     is_new);
        }
        hand_over_later(run, later, none_added);
    };
    std::vector<std::thread> workers;
    {
        // As for the module pages: Ctrl-C reaches the calling thread, and cuts no write short.
        const interrupt_blocked blocked;
        try {
            for (int i = 1; i < run.settings.jobs; ++i) workers.emplace_back(work);
        } catch (const std::system_error&) {
        }
    }
    work();
    for (std::thread& worker : workers) worker.join();
    return !run.failed;
}

bool write_assets(catalogue_run& run, const site_assets& assets) {
    const std::string folder = joined_path(run.settings.folder, asset_folder);
    return put_file(run, joined_path(folder, assets.stylesheet), catalogue_stylesheet) &&
           put_file(run, joined_path(folder, assets.script), catalogue_table_script) &&
           put_file(run, joined_path(folder, assets.icon), catalogue_icon);
}

// Removes the previews whose last module is gone (and those of other seconds), as pages
// are removed; counts those kept.
bool tidy_previews(const catalogue_settings& settings, const catalogue_run& run,
                   std::int64_t& kept, std::int64_t& removed, std::string& message) {
    const std::string folder = joined_path(settings.folder, audio_folder);
    file_status status;
    int error = 0;
    if (!status_of_path(folder, false, status, error) || status.kind != file_kind::folder) {
        return true;  // none rendered yet
    }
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
        if (status_of_path(joined_path(folder, name), false, status, error)) ++kept;
    }
    return true;
}

// --no-previews: every preview of audio/ goes, as no page shows them any more.
bool drop_previews(const catalogue_settings& settings, std::int64_t& removed, std::string& message) {
    const std::string folder = joined_path(settings.folder, audio_folder);
    file_status status;
    int error = 0;
    if (!status_of_path(folder, false, status, error) || status.kind != file_kind::folder) return true;
    std::string reason;
    if (!remove_stale(folder, is_preview_file_name, std::unordered_set<std::string>{}, removed, reason)) {
        message = "cannot remove the catalogue's previews: " + reason;
        return false;
    }
    return true;
}

site_assets assets_of_this_program() {
    site_assets assets;
    assets.stylesheet = fingerprinted_name("catalogue", "css", catalogue_stylesheet);
    assets.script = fingerprinted_name("table", "js", catalogue_table_script);
    assets.icon = fingerprinted_name("icon", "svg", catalogue_icon);
    return assets;
}

}  // namespace

catalogue_status write_catalogue(const catalogue_settings& settings, catalogue_counts& counts,
                                 std::string& message) {
    counts = {};
    // The database first: one that cannot be read leaves DIR as it was, or absent.
    catalogue_source source;
    if (!open_catalogue_database(source, settings.database, message)) {
        return catalogue_status::failed;
    }
    // The links to the files are made from the site's folder as the database spells paths.
    const std::string working_folder = working_folder_now();
    if (!working_folder.empty()) source.places.site_folder = stored_path(working_folder, settings.folder);
    const site_assets assets = assets_of_this_program();
    const database_features features = source.features;
    site_record record;
    record.database = source.database_id;
    record.change = source.change;
    // Every shown path and link follows from the places: other places, and every page changes.
    record.settings = site_settings_text(settings, assets, features) + " places " + places_key(source.places);
    site_record kept;
    // A site whose record and files are all there: nothing to do when nothing changed since,
    // or the changes followed one by one. Looked at once more under the folder's lock, as
    // another run may have been writing it.
    folder_lock lock;
    if (read_site_record(settings.folder, kept) && site_is_intact(settings, record, kept, assets)) {
        if (!prepare_site_folder(settings.folder, lock, message)) {
            close_catalogue_source(source);
            return catalogue_status::failed;
        }
        if (read_site_record(settings.folder, kept) && site_is_intact(settings, record, kept, assets)) {
            change_outcome outcome = change_outcome::written;
            if (kept.change == record.change) {
                counts.pages = kept.files;
            } else {
                outcome = write_changes(settings, source, assets, kept, record, counts, message);
            }
            if (outcome != change_outcome::not_followed) {
                close_catalogue_source(source);
                return outcome == change_outcome::written ? catalogue_status::written
                       : outcome == change_outcome::stopped ? catalogue_status::stopped
                                                            : catalogue_status::failed;
            }
            counts = {};
        }
    }
    collection_totals totals;
    if (!read_catalogue_links(source, message)) return catalogue_status::failed;
    if (!read_collection_counts(source, totals, message)) {
        close_catalogue_source(source);
        return catalogue_status::failed;
    }
    if (!lock.held.is_open() && !prepare_site_folder(settings.folder, lock, message)) {
        close_catalogue_source(source);
        return catalogue_status::failed;
    }
    // The record is there while no run changed a file since the run that wrote it: a run that
    // began to follow the changes and gave up took it away before its first page.
    const bool site_was_whole = read_site_record(settings.folder, kept);
    // The record goes before the first page changes: a run killed from here on leaves a mark
    // that claims nothing, and the next run makes every page again.
    std::string dropped;
    if (!write_site_record(settings.folder, nullptr, kept_preview_seconds_of(settings), dropped)) {
        close_catalogue_source(source);
        message = "cannot write the catalogue's " + dropped;
        return catalogue_status::failed;
    }
    catalogue_run run{settings, assets, features, source};
    run.site_was_whole = site_was_whole;
    if (site_was_whole) own_file_names(joined_path(settings.folder, group_folder), is_group_page_name, run.groups_there);

    table_row_store rows;
    rows.folder = settings.folder;
    bool stopped = false;
    std::unordered_set<std::string> kept_group_pages;
    const bool pages_done = write_assets(run, assets) &&
                            make_module_pages(run, source, totals, rows, stopped) &&
                            !stop_requested(settings) &&
                            write_group_pages(run, source, kept_group_pages);
    close_catalogue_source(source);
    counts.damage = std::move(run.damage);
    if (!pages_done) {
        if (stopped || stop_requested(settings)) return catalogue_status::stopped;
        message = run.failure;
        return catalogue_status::failed;
    }
    record.totals = totals_text(totals);
    finish_totals(totals);

    const std::int64_t row_count = rows.count;
    table_files table;
    bool done = write_table_files(rows, assets, features,
                                  [&](const std::string& path, std::string_view bytes) {
                                      bool added = false;
                                      return put_page(run, site_path(settings.folder, path), bytes, false,
                                                      run.later_in_order.pages, added);
                                  },
                                  table);
    if (!done && !rows.failure.empty()) fail(run, "cannot write the catalogue's " + rows.failure);
    page_text page;
    if (done) {
        page.bytes.clear();
        overview_page(page, totals, assets);
        bool added = false;
        done = put_page(run, joined_path(settings.folder, overview_file), page.bytes, false,
                        run.later_in_order.pages, added);
    }
    // Every page is there now: those that replace others go into place, the overview last.
    std::string reason;
    if (done && !(put_later_pages(run.later, run.settings.jobs, reason) &&
                  put_later_pages(run.later_in_order, 1, reason))) {
        fail(run, "cannot write the catalogue's " + reason);
        done = false;
    }
    if (!done) {
        // A write that Ctrl-C cut short is the interruption's, not a failure of the disk.
        if (stop_requested(settings)) return catalogue_status::stopped;
        message = run.failure;
        return catalogue_status::failed;
    }

    // Last: the files no page links to any more.
    // Views of the names the source holds, sorted: a set of copies would cost as much again.
    std::vector<std::string_view> kept_module_pages;
    kept_module_pages.reserve(source.names.size());
    for (const module_name& name : source.names) kept_module_pages.emplace_back(name.page);
    std::sort(kept_module_pages.begin(), kept_module_pages.end());
    const auto module_page_kept = [&](std::string_view name) {
        return std::binary_search(kept_module_pages.begin(), kept_module_pages.end(), name);
    };
    const std::unordered_set<std::string> kept_assets{assets.stylesheet, assets.script, assets.icon};
    const std::unordered_set<std::string> kept_top_files{overview_file, table_file,
                                                         table_data_file, site_mark_file};
    if (!remove_stale(settings.folder, is_site_top_file_name, kept_top_files, counts.removed,
                      reason) ||
        !remove_stale(joined_path(settings.folder, module_folder), is_module_page_name,
                      module_page_kept, counts.removed, reason) ||
        !remove_stale(joined_path(settings.folder, rows_folder), is_rows_page_name, table.rows_page_names,
                      counts.removed, reason) ||
        !remove_stale(joined_path(settings.folder, group_folder), is_group_page_name, kept_group_pages,
                      counts.removed, reason) ||
        !remove_stale(joined_path(settings.folder, table_part_folder), is_table_part_name, table.part_names,
                      counts.removed, reason) ||
        !remove_stale(joined_path(settings.folder, asset_folder), is_asset_name, kept_assets,
                      counts.removed, reason)) {
        message = "cannot tidy the catalogue: " + reason;
        return catalogue_status::failed;
    }
    std::int64_t preview_files = 0;
    if (settings.previews && !tidy_previews(settings, run, preview_files, counts.removed, message)) {
        return catalogue_status::failed;
    }
    if (!settings.previews && settings.drop_previews && !drop_previews(settings, counts.removed, message)) {
        return catalogue_status::failed;
    }
    counts.written = run.written;
    // module pages, groups, rows, table data, table, overview, assets, previews
    const auto group_pages = static_cast<std::int64_t>(kept_group_pages.size());
    counts.pages = row_count + group_pages + table.rows_pages + (table.parts - 1) + 3 + 3 + preview_files;
    // Last, once every page is on the disk: what they were made from.
    record.module_pages = row_count;
    record.rows_pages = table.rows_pages;
    record.group_pages = group_pages;
    record.table_parts = table.parts - 1;
    record.previews = preview_files;
    record.files = counts.pages;
    if (record.database.empty()) return catalogue_status::written;  // a database before version 6
    if (!write_site_record(settings.folder, &record, kept_preview_seconds_of(settings), reason)) {
        message = "cannot write the catalogue's " + reason;
        return catalogue_status::failed;
    }
    return catalogue_status::written;
}

std::string describe_catalogue(const std::string& folder, const catalogue_counts& counts) {
    return "catalogue " + folder + ": " + std::to_string(counts.pages) + " files, " +
           std::to_string(counts.written) + " written, " + std::to_string(counts.removed) +
           " removed";
}

}  // namespace belvane
