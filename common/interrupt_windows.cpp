// The Windows inside of interrupts: the console's events, taken on a thread of the system's
// own, stand for the signals: Ctrl-C for SIGINT; Ctrl-Break, the console's closing, the user's
// logging off and the system's shutting down for SIGTERM. As with signals, the one piece of
// state is a flag the handler sets.
#include <windows.h>

#include <atomic>

#include "common/interrupt.hpp"

namespace belvane {

namespace {

std::atomic<int> interrupt_flag{0};
std::atomic<bool> caught{false};

// The first of a kind is noted; a second of the same kind ends the process at once, with the
// status a shell gives a process that a signal ended (130, 143).
void note_interrupt(int signal_number) {
    int expected = 0;
    if (!interrupt_flag.compare_exchange_strong(expected, signal_number) && expected == signal_number) {
        ExitProcess(static_cast<UINT>(128 + signal_number));
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT) {
        note_interrupt(SIGINT);
        return TRUE;
    }
    if (event == CTRL_BREAK_EVENT) {
        note_interrupt(SIGTERM);
        return TRUE;
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        note_interrupt(SIGTERM);
        // The system ends the process once this returns (and 5 s after the event at the
        // latest): the run gets those seconds to finish what is under way.
        Sleep(4000);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void catch_interrupt() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
    caught = true;
}

bool interrupt_requested() { return interrupt_flag.load() != 0; }

int interrupt_signal() { return interrupt_flag.load(); }

void send_signal_to_self(int signal) {
    // The same way in as the console's events; one not caught ends the process as the signal
    // would, and kill_signal always does.
    if ((signal == SIGINT || signal == SIGTERM) && caught) {
        note_interrupt(signal);
        return;
    }
    if (signal == SIGINT || signal == SIGTERM || signal == kill_signal) {
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + signal));
    }
}

// No mask on Windows: the console's handler runs on a thread of its own, which cuts no read
// or write of another thread short.
struct interrupt_blocked::previous_mask {};

interrupt_blocked::interrupt_blocked() = default;

interrupt_blocked::~interrupt_blocked() = default;

}  // namespace belvane
