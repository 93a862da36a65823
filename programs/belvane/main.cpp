// Belvane: one MOD module in, one plain-text report beside it.
#include "programs/belvane/command_line.hpp"

#ifdef _WIN32
#include <string>
#include <vector>

#include "common/windows_text.hpp"

// The arguments as UTF-16 (after the runtime's wildcard expansion), turned into UTF-8 as
// every path of the program is, whatever the code page.
int wmain(int argc, wchar_t* argv[]) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(belvane::utf8_of_wide(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return belvane::run_command_line(argc, pointers.data());
}
#else
int main(int argc, char* argv[]) { return belvane::run_command_line(argc, argv); }
#endif
