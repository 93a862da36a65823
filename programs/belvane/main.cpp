// Belvane: one MOD module in, one plain-text report beside it.
#include "programs/belvane/command_line.hpp"

int main(int argc, char* argv[]) { return belvane::run_command_line(argc, argv); }
