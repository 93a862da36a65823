// Reads the collection's database for the catalogue, through the database's reading (one
// read transaction, so that the site shows one moment of the database even while a run of
// belvane-index writes it), and gives each module its page's name and links. Modules come in
// module_id order with all their rows, in batches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/catalogue_records.hpp"
#include "catalogue/pages/path_links_internal.hpp"
#include "database/reading/database_reading.hpp"

namespace belvane {

// A group of modules that share something, as the database groups them.
struct sharing_group {
    std::string page;                   // its page's file name in groups/
    std::vector<std::int64_t> modules;  // module ids, in path order (samples: module_id order)
    std::vector<std::string> notes;     // for samples: "sample N: name" of each
    std::int64_t distinct = 0;          // distinct modules in the group
    std::int64_t kept = -1;             // copies and music: the file kept (docs/index-format.md)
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
    std::string shown;  // the label with the path as shown (shown_path), or empty: the label
};

// Its reading of the database closes with it.
struct catalogue_source {
    database_reading database;
    // As the database gives them when it is opened.
    database_features features;
    std::string database_id;  // with changes: the database's identity
    std::int64_t change = -1;  // with changes: the number of its last change
    // The collection's folders, the site's folder (set by the run) and, once the names are read,
    // the common folder of the paths under none of the collection's folders.
    collection_places places;
    std::vector<module_name> names;  // every module, by module_id
    std::vector<sharing_group> file_groups;
    std::vector<sharing_group> music_groups;
    std::vector<sharing_group> sample_groups;
    std::unordered_map<std::int64_t, std::int32_t> file_group_of;
    std::unordered_map<std::int64_t, std::int32_t> music_group_of;
    // A module's samples that others share: (sample number, group), by module id.
    std::unordered_map<std::int64_t, std::vector<shared_sample>> sample_groups_of;
};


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
// A short key of the places (site folder, common folder, collection's folders) that the shown
// paths and the links are made from: a site made from other places is made again whole.
std::string places_key(const collection_places& places);
// Closes the reading before the source goes, which its destructor does otherwise.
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
// A module's path as shown and its links to its file and report (module_record), from `places`.
void find_places(const collection_places& places, module_record& record);
// The label of a module with its path as shown; the full label when it lies under no folder.
std::string shown_label_of(const collection_places& places, const std::string& path,
                           const std::optional<std::string>& member);
// Gives the groups of the module's shared samples their names, for the groups' pages: the
// reading thread calls it for every module, before the groups' pages are made.
void note_shared_samples(catalogue_source& source, const module_record& record);

// A module's page name and label, by its id; null for an id the database did not hold.
const module_name* name_of(const catalogue_source& source, std::int64_t module_id);

// A module's path, and " › member" (`member` as the database holds it).
std::string label_of(const std::string& path, const std::optional<std::string>& member);

// Whether the module is the file kept of its copies, and of its music (true outside a group).
void find_kept(const catalogue_source& source, module_record& record);

// Adds one module to the overview's totals, or with `sign` -1 takes it away again.
void add_to_totals(collection_totals& totals, const module_record& record, std::int64_t sign = 1);
// Orders the effect totals once every module has been added.
void finish_totals(collection_totals& totals);

}  // namespace belvane
