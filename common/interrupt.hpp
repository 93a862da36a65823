// Ctrl-C: the run stops taking files, finishes what is under way and ends with status 130.
#pragma once

#include <csignal>

namespace belvane {

// Catches SIGINT in the calling thread from now on. A second Ctrl-C ends the process at once.
void catch_interrupt();

// True once SIGINT has arrived.
bool interrupt_requested();

// While it lives, SIGINT is blocked in the calling thread, and so in every thread started
// meanwhile: only the thread that walks the collection takes the signal, so no read or write
// of another thread is cut short by it.
class interrupt_blocked {
public:
    interrupt_blocked();
    ~interrupt_blocked();
    interrupt_blocked(const interrupt_blocked&) = delete;
    interrupt_blocked& operator=(const interrupt_blocked&) = delete;

private:
    sigset_t previous_;
};

}  // namespace belvane
