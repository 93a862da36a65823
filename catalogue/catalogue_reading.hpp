// Reads the collection's database for the catalogue, through a read-only connection in one
// read transaction, so that the site shows one moment of the database even while a run of
// belvane-index writes it. Modules come in module_id order with all their rows, in batches.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/catalogue_records.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace belvane {

// Columns of later schemas, looked up with PRAGMA table_info: whatever is absent is left out
// of the pages.
struct database_features {
    bool member = false;         // modules.member: a member of an archive
    bool file_hash = false;      // modules.sha256: copies of the same file
    bool music_hash = false;     // modules.music_hash: the same music in other files
    bool sample_hash = false;    // samples.hash: samples that other modules hold too
    bool verdict = false;        // modules.module, not_module and report_layout (version 5)
    bool changes = false;        // modules.changed and the table meta (version 6)
};

// A group of modules that share something, as the database groups them.
struct sharing_group {
    std::string page;                   // its page's file name in groups/
    std::vector<std::int64_t> modules;  // module ids, in path order (samples: module_id order)
    std::vector<std::string> notes;     // for samples: "sample N: name" of each
    std::int64_t distinct = 0;          // distinct modules in the group
};

// One of a module's samples that others hold too: its number, its group in sample_groups and
// its entry there.
struct shared_sample {
    std::int32_t number = 0;
    std::int32_t group = 0;
    std::int32_t position = 0;
};

struct module_name {
    std::int64_t module_id = 0;
    std::string page;
    std::string label;  // path, and " › member"
};

struct catalogue_source {
    sqlite3* connection = nullptr;
    std::string file;
    database_features features;
    std::string database_id;  // with changes: the database's identity
    std::int64_t change = -1;  // with changes: the number of its last change
    sqlite3_stmt* modules = nullptr;
    sqlite3_stmt* samples = nullptr;
    sqlite3_stmt* effects = nullptr;
    sqlite3_stmt* notes = nullptr;
    sqlite3_stmt* songs = nullptr;
    // Whether each child statement holds a row not yet taken (it is read one row ahead).
    bool samples_row = false;
    bool effects_row = false;
    bool notes_row = false;
    bool songs_row = false;
    bool modules_over = false;  // the last module has been read: a step now would start again
    std::vector<module_name> names;  // every module, by module_id
    std::vector<sharing_group> file_groups;
    std::vector<sharing_group> music_groups;
    std::vector<sharing_group> sample_groups;
    std::unordered_map<std::int64_t, std::int32_t> file_group_of;
    std::unordered_map<std::int64_t, std::int32_t> music_group_of;
    // A module's samples that others share: (sample number, group), by module id.
    std::unordered_map<std::int64_t, std::vector<shared_sample>> sample_groups_of;
};

// How many modules a group's page lists; the rest are counted.
inline constexpr std::size_t shown_links = 50;

// Opens FILE read-only, checks that it is a belvane-index database of a version this program
// reads, starts the read transaction and reads every module's page name and the groups of
// shared files, music and samples. On failure nothing is left open and `reason` says why.
bool open_catalogue_source(catalogue_source& source, const std::string& file,
                           std::string& reason);
// The same in two steps: the database, its features and its last change, which cost next to
// nothing; then the names and the groups, which cost a pass over the database.
bool open_catalogue_database(catalogue_source& source, const std::string& file,
                             std::string& reason);
bool read_catalogue_links(catalogue_source& source, std::string& reason);
void close_catalogue_source(catalogue_source& source);

// The next modules, up to `largest` of them, with all their rows; an empty batch at the end.
// `batch` is reused: its records keep their buffers. find_links adds their links, in any
// thread: it only reads what the source holds.
bool read_module_batch(catalogue_source& source, std::vector<module_record>& batch,
                       std::size_t& filled, std::size_t largest, std::string& reason);

// The overview's counts of the database as a whole, in the same read transaction: files on
// disk, members of archives and copies of the same file.
bool read_collection_counts(catalogue_source& source, collection_totals& totals,
                            std::string& reason);

void find_links(const catalogue_source& source, module_record& record);
// Gives the groups of the module's shared samples their names, for the groups' pages: the
// reading thread calls it for every module, before the groups' pages are made.
void note_shared_samples(catalogue_source& source, const module_record& record);

// A module's page name and label, by its id; null for an id the database did not hold.
const module_name* name_of(const catalogue_source& source, std::int64_t module_id);

// Adds one module to the overview's totals, or with `sign` -1 takes it away again.
void add_to_totals(collection_totals& totals, const module_record& record, std::int64_t sign = 1);
// Orders the effect totals once every module has been added.
void finish_totals(collection_totals& totals);

}  // namespace belvane
