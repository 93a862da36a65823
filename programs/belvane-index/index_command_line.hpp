// The command line of belvane-index: the one place where the run and the catalogue meet.
#pragma once

namespace belvane {

// Parses the command line (usage errors: status 1), then runs the index, the catalogue or both.
int run_index_command_line(int argc, char* argv[]);

}  // namespace belvane
