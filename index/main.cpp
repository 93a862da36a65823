// belvane-index: every MOD module of a collection in one run, as JSON Lines and reports.
#include "index.hpp"

int main(int argc, char* argv[]) { return belvane::run_index_command_line(argc, argv); }
