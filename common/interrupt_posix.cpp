// The one piece of state outside the run's own records: a signal handler can reach nothing but
// a static flag, and a volatile std::sig_atomic_t is what it may safely set.
#include "common/interrupt.hpp"

#include <pthread.h>
#include <unistd.h>

namespace belvane {

namespace {

volatile std::sig_atomic_t interrupt_flag = 0;

extern "C" void on_interrupt(int signal_number) {
    if (interrupt_flag == 0) interrupt_flag = signal_number;
}

}  // namespace

void catch_interrupt() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of a list from a terminal returns, so the walk sees the flag.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupt_requested() { return interrupt_flag != 0; }

int interrupt_signal() { return static_cast<int>(interrupt_flag); }

void send_signal_to_self(int signal) { kill(getpid(), signal); }

struct interrupt_blocked::previous_mask {
    sigset_t mask;
};

interrupt_blocked::interrupt_blocked() : previous_(std::make_unique<previous_mask>()) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_->mask);
}

interrupt_blocked::~interrupt_blocked() { pthread_sigmask(SIG_SETMASK, &previous_->mask, nullptr); }

}  // namespace belvane
