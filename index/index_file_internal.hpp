// The worker's whole job for one walk item (index_file.cpp), and what it hands the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "index/index.hpp"
#include "index/outputs/json_line.hpp"
#include "index/sources/collection_walk_internal.hpp"
#include "record/collection_record.hpp"
#if BELVANE_INDEX_ARCHIVES
#include "index/sources/archive_reading.hpp"
#endif

namespace belvane {

// One module's result, or one failure, with what the writer copies out of it.
struct indexed_entry {
    module_result result;
    json_line line;            // length 0 when no JSON Lines are written
    std::string report_error;  // "<report path>: <reason>" when its report was not written
    std::string report_written;  // where its report was written, as the run names it; empty: none
};

// What the worker made of one walk item: a plain file's one entry, or an archive's members and
// failures in archive order. A large archive is handed to the writer in parts as it is read
// (index_file's `hand_over`), so that memory stays bounded; `entry_count` is what is waiting.
struct indexed_file {
    std::string path;                    // the walk item's, whatever entries it holds
    std::vector<indexed_entry> entries;  // only grows, so that buffers are reused
    std::size_t entry_count = 0;
    bool unchanged = false;         // the database holds it as it is, so it was not read
    bool archive = false;
    bool archive_complete = false;  // read to its end: members the database has beyond it are gone
    std::int64_t unchanged_members = 0;  // of an unchanged archive
    bool handed_over_before = false;     // earlier parts of this archive went to the writer
};

struct index_lookup;
struct preview_output;
struct report_folder;

// What a worker keeps from item to item.
struct worker_scratch {
#if BELVANE_INDEX_ARCHIVES
    archive_scratch archive;
#endif
};

// Hands the entries an archive has filled so far to the writer, in walk order: it waits until
// every earlier walk item is written, writes these entries and empties `entry_count`.
struct entry_hand_over {
    void* context = nullptr;
    void (*hand_over)(void* context, indexed_file& file) = nullptr;
};

// Entries an archive fills before they are handed over.
inline constexpr std::size_t entries_per_hand_over = 64;

// One worker: what it reads with and writes to.
struct index_worker {
    const index_settings& settings;
    const report_folder* reports = nullptr;  // the open folder of --reports-dir, or nullptr
    index_lookup* database = nullptr;  // when the database is the only output: files it holds as
                                       // they are are not opened
    entry_hand_over hand_over;
    worker_scratch scratch;
    preview_output* previews = nullptr;  // --previews: rendered for the modules read
};

// The worker's whole job for one walk item: the file's size and time, its bytes (or its
// members'), the analysis, the reports and the JSON lines. `out` is reused from item to item.
void index_file(const walk_item& item, index_worker& worker, indexed_file& out);

}  // namespace belvane
