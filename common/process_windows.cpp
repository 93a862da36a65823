// The Windows inside of the platform face's process part: its standard streams, its
// arguments in UTF-16, the console as a terminal.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "common/interrupt.hpp"
#include "common/platform.hpp"
#include "common/windows_text.hpp"

namespace belvane {

unsigned long process_id() { return GetCurrentProcessId(); }

bool is_terminal(int standard_stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(standard_stream));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
    // The progress line on standard error clears itself with escape sequences: a console that
    // does not take them (prepare_standard_streams asks for them) counts as none, so that no
    // escape bytes are shown.
    return standard_stream != 2 || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int terminal_columns(int standard_stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(standard_stream));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(handle, &info) == 0) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void prepare_standard_streams() {
    _setmode(_fileno(stdout), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    const HANDLE error_console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error_console != INVALID_HANDLE_VALUE && error_console != nullptr && GetConsoleMode(error_console, &mode)) {
        SetConsoleMode(error_console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** const wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        // Not expected; the runtime's own (code page) arguments are better than none.
        for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
        return arguments;
    }
    for (int i = 0; i < count; ++i) arguments.push_back(utf8_of_wide(wide[i]));
    LocalFree(wide);
    return arguments;
}

void write_to_standard_error(std::string_view text) {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    std::wstring wide;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0 &&
        wide_of_utf8(text, wide)) {
        std::fflush(stderr);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void ignore_closed_pipes() {}  // no SIGPIPE: such a write fails with EPIPE already (write_some)

int signal_that_ends_at_once() { return kill_signal; }  // mingw's <csignal> has no SIGKILL

}  // namespace belvane
