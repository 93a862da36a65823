// Belvane: one MOD module in, one plain-text report beside it. (On Windows the program starts
// at windows_main.cpp instead.)
#include "programs/belvane/command_line.hpp"

int main(int argc, char* argv[]) { return belvane::run_command_line(argc, argv); }
