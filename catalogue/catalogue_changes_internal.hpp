// A catalogue run that follows the database's changes since the site was written: it reads the
// modules whose rows changed (as they are, and as the database kept them before the change),
// and writes their pages, the pages of the groups they left or joined, the pages of modules
// whose groups came or went, their rows in the table's data and plain pages, and the
// overview, whose totals it keeps up to date from those the site's record holds. When the
// changes are more than it follows (modules added or removed, too many changed, the replaced
// rows not all kept), it says so, and the run makes every page.
#pragma once

#include <string>

#include "catalogue/catalogue.hpp"
#include "catalogue/pages/catalogue_pages_internal.hpp"
#include "catalogue/reading/catalogue_reading_internal.hpp"
#include "catalogue/site/site_record_internal.hpp"

namespace belvane {

// How many changed modules a run follows one by one; more, and it makes every page.
inline constexpr std::size_t changes_followed = 64;

enum class change_outcome { written, not_followed, failed, stopped };

// `source` is open (open_catalogue_database); `kept` is the site's record, read under the
// folder's lock, of the same database and settings as `record`, whose files are all there.
// `record` gets the counts and totals of the site as written. On `not_followed` the site's
// mark claims nothing, and the run goes on to make every page.
change_outcome write_changes(const catalogue_settings& settings, catalogue_source& source,
                             const site_assets& assets, const site_record& kept,
                             site_record& record, catalogue_counts& counts, std::string& message);

}  // namespace belvane
