// How many items the walk of a run met, kept in `meta` for the next run over the same paths,
// so that its progress line knows the total from its start. A key of `meta` needs no new
// version of the schema: a version that does not know it leaves it alone.
#pragma once

#include <cstdint>
#include <string>

#include "database/writer.hpp"

namespace belvane {

// The count that the last run over `walk` (what the run walks, as text: its paths and the
// rules of the walk) stored; -1 when the last run stored none, or walked something else.
bool read_walk_count(index_database& database, const std::string& walk, std::int64_t& count,
                     std::string& reason);

// Whether the database holds no module row at all (a new database, whose first run reads
// every file).
bool holds_no_rows(index_database& database, bool& empty, std::string& reason);

// Keeps `count` for `walk` in place of any walk before, in the open batch if there is one.
bool write_walk_count(index_database& database, const std::string& walk, std::int64_t count,
                      std::string& reason);

}  // namespace belvane
