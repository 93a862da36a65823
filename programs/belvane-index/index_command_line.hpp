// The command line of belvane-index: the one place where the run and the catalogue meet.
#pragma once

#include <string>
#include <vector>

namespace belvane {

// Parses the command line, the program's name first, in UTF-8 (usage errors: status 1), then
// runs the index, the catalogue or both.
int run_index_command_line(const std::vector<std::string>& arguments);

}  // namespace belvane
