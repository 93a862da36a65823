// What the run needs of SQLite itself, without its header: the set-up of a process that opens
// many connections. The room's own calls are in sqlite_internal.hpp.
#pragma once

namespace belvane {

// Before the first connection of a run with many: SQLite's allocation statistics take one
// mutex for every connection of the process on every allocation, on which the workers' lookups
// would queue. Nothing reads them.
void turn_off_memory_statistics();

}  // namespace belvane
