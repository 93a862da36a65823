// The POSIX inside of the platform face's process part: the arguments as they are, a terminal
// by isatty, SIGPIPE ignored.
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "common/platform.hpp"

namespace belvane {

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

bool is_terminal(int standard_stream) { return isatty(standard_stream) == 1; }

int terminal_columns(int standard_stream) {
    struct winsize size {};
    if (ioctl(standard_stream, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void prepare_standard_streams() {}

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

void write_to_standard_error(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void ignore_closed_pipes() { std::signal(SIGPIPE, SIG_IGN); }

int signal_that_ends_at_once() { return SIGKILL; }

}  // namespace belvane
