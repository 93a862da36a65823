// Windows only, in place of main.cpp: the program starts at wmain (linked with -municode), so
// that its arguments arrive as UTF-16, after the runtime's wildcard expansion
// (windows_wildcards.cpp), and are turned into UTF-8 as every path of the program is, whatever
// the code page.
#include <string>
#include <vector>

#include "common/windows_text.hpp"
#include "programs/belvane/command_line.hpp"

int wmain(int argc, wchar_t* argv[]) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(belvane::utf8_of_wide(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return belvane::run_command_line(argc, pointers.data());
}
