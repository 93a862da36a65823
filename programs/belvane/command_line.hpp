// The command line of belvane: one module path in, its report beside it, an exit status out.
#pragma once

namespace belvane {

// The whole run of the program: returns the exit status (0 report written, 1 usage, 2 failure).
int run_command_line(int argc, char* argv[]);

}  // namespace belvane
