// Ctrl-C (SIGINT) and SIGTERM: the run stops taking files, finishes what is under way and ends
// with status 128 plus the signal's number (130, 143).
#pragma once

#include <csignal>
#include <memory>

namespace belvane {

// Catches SIGINT and SIGTERM in the calling thread from now on. A second one of the same
// signal ends the process at once.
void catch_interrupt();

// SIGKILL's number, which not every system's <csignal> names (mingw-w64's does not): the
// signal that nothing catches.
constexpr int kill_signal = 9;
#ifdef SIGKILL
static_assert(SIGKILL == kill_signal);
#endif

// Sends `signal` (SIGINT, SIGTERM or kill_signal) to this process, as another program would:
// the seam of the tests of interruption. On Windows SIGINT and SIGTERM take the console
// events' way in (Ctrl-C, Ctrl-Break), and kill_signal ends the process with status 137.
void send_signal_to_self(int signal);

// True once SIGINT or SIGTERM has arrived.
bool interrupt_requested();

// The signal that asked for the stop (SIGINT or SIGTERM), 0 before any.
int interrupt_signal();

// While it lives, SIGINT and SIGTERM are blocked in the calling thread, and so in every thread
// started meanwhile: only the thread that walks the collection takes them, so no read or write
// of another thread is cut short by them.
class interrupt_blocked {
public:
    interrupt_blocked();
    ~interrupt_blocked();
    interrupt_blocked(const interrupt_blocked&) = delete;
    interrupt_blocked& operator=(const interrupt_blocked&) = delete;

private:
    struct previous_mask;  // the mask before, on systems that have one
    std::unique_ptr<previous_mask> previous_;
};

}  // namespace belvane
