// What a site was made from, kept in its mark file after the mark's own lines: the database
// (its identity and the number of its last change), the settings that shape every page, and
// how many files each folder held. A run that finds all of it as it is now has nothing to do
// and reads no page. The record is written only once every page of a run is on the disk, and
// taken away before the first page of a run is written, so that it never claims pages that
// a killed run did not write. One choice outlasts that: the previews the site keeps from run to
// run, a line of the mark's own before the record, which stays while the record is away.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/catalogue.hpp"
#include "catalogue/pages/catalogue_pages_internal.hpp"

namespace belvane {

struct site_record {
    std::string database;  // the database's identity
    std::int64_t change = -1;
    std::string settings;  // the program's version, the assets and the choices of the run
    std::int64_t module_pages = 0;
    std::int64_t rows_pages = 0;
    std::int64_t group_pages = 0;
    std::int64_t table_parts = 0;  // files in table/
    std::int64_t previews = 0;  // files in audio/
    std::int64_t files = 0;     // every file the site holds
    std::string totals;         // the overview's totals, as totals_text writes them
    // The modification times of modules/, rows/, groups/ and table/ once every page was
    // written (write_site_record takes them): a folder whose time is the same has had no entry
    // added or removed since, and its entries need not be counted.
    std::string folder_times;
    // The seconds of the previews the site keeps (--previews until --no-previews), 0 for none:
    // the line after the mark's, or in a record of the version before it, taken from `settings`.
    std::int32_t kept_preview_seconds = 0;
};

// The overview's totals in one line of text, and back; false when the text is no such line.
std::string totals_text(const collection_totals& totals);
bool parse_totals(std::string_view text, collection_totals& totals);

// The mark's text, the previews kept ("previews-kept 30", none for 0), and the record's lines.
std::string site_record_text(const site_record& record);

// The record of a mark's text; false when it holds none (a mark alone, or another version's).
bool parse_site_record(std::string_view text, site_record& record);

// The seconds of the previews that a mark's text keeps: its own line, or the settings of a
// record of the version before that line; 0 for none (or no mark).
std::int32_t parse_kept_preview_seconds(std::string_view text);

// The record in the mark file of `folder`; false when there is none or it cannot be read.
bool read_site_record(const std::string& folder, site_record& record);

// Writes the mark with the previews it keeps (seconds, 0 for none), alone (`record` null) or
// with the record, through a temporary file.
bool write_site_record(const std::string& folder, const site_record* record,
                       std::int32_t kept_preview_seconds, std::string& reason);

// The previews a run's choices keep: their seconds with previews, else 0.
std::int32_t kept_preview_seconds_of(const catalogue_settings& settings);

// Everything besides the database that shapes every page: a change of any of it writes them all.
std::string site_settings_text(const catalogue_settings& settings, const site_assets& assets,
                               const database_features& features);

// Whether the site is still what its record says it was made from, as far as a look at its
// folders tells without reading a page: the same database at the same change or an earlier
// one, the same settings, and as many files of each kind as were written (none deleted by
// hand). At the same change, it is current: nothing to read, nothing to write.
bool site_is_intact(const catalogue_settings& settings, const site_record& now,
                     const site_record& kept, const site_assets& assets);

// Whether the folders of the site's pages have the modification times the record has: nothing
// but the run that wrote the record added or removed an entry since.
bool folders_as_recorded(const std::string& folder, const site_record& kept);

// How many entries of `folder` `is_ours` accepts; -1 when the folder cannot be listed.
std::int64_t count_own_entries(const std::string& folder, bool (*is_ours)(std::string_view));

}  // namespace belvane
