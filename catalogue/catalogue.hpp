// The catalogue: a static site of the collection, written from the database alone (no module
// is read). index.html is the overview, modules.html the table, modules/ one page per module,
// rows/ the table as plain pages, assets/ the site's stylesheet, script and icon. Every page
// opens from the disk (file://) as well as served, and loads nothing from elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/platform.hpp"

namespace belvane {

struct catalogue_settings {
    std::string database;  // the belvane-index database to read
    std::string folder;    // the site's folder: missing, empty or its own (take_site_folder)
    int jobs = 1;          // threads that make and write the pages
    bool (*stop_requested)() = nullptr;  // polled between modules: Ctrl-C
    bool previews = false;  // --previews: pages show those in audio/, the others are removed
    std::int32_t preview_seconds = 30;
    bool drop_previews = false;  // --no-previews: the previews in audio/ are removed
};

struct catalogue_counts {
    std::int64_t pages = 0;    // every file the site holds now
    std::int64_t written = 0;  // of those, the ones written in this run
    std::int64_t removed = 0;  // files of modules gone from the database, and left-overs
    bool followed = false;     // the run followed the database's changes, page by page
    // One line for each row of the database, and each preview's facts file, that holds values
    // out of their range (shown clamped): damage that the run reports and goes on from.
    std::vector<std::string> damage;
};

enum class catalogue_status { written, failed, stopped };

// Writes the site into settings.folder: a file whose bytes would not change is left as it
// is, and a file that changes is replaced whole through a temporary file, so that a killed run
// leaves a site that reads. On failure `message` is one line.
catalogue_status write_catalogue(const catalogue_settings& settings, catalogue_counts& counts,
                                 std::string& message);

// Takes the folder held open as `site`, named `folder` in messages, for the site:
// only a folder of the catalogue's own (empty, carrying the catalogue's mark, or a site of a
// version before the mark), which then gets the mark before anything else is written into it
// (the pages, or the previews of a run). False with one line in `message` otherwise, the
// folder left untouched.
bool take_site_folder(const folder_handle& site, const std::string& folder, std::string& message);

// The seconds of the previews that the site in `folder` keeps from its last catalogue (written
// with --previews, and not since with --no-previews); 0 when it keeps none or is no site.
std::int32_t kept_preview_seconds(const std::string& folder);

// "catalogue DIR: P pages, W written, R removed"
std::string describe_catalogue(const std::string& folder, const catalogue_counts& counts);

}  // namespace belvane
