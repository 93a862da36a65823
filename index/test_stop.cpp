// The seam for the tests of interruption: the run stops itself at a chosen moment.
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/platform.hpp"
#include "index/index_run_internal.hpp"

namespace belvane {

test_stop test_stop_asked() {
    test_stop stop;
    const char* text = std::getenv("BELVANE_INDEX_TEST_STOP");
    if (text == nullptr) return stop;
    const std::string asked = text;
    const std::size_t first = asked.find(':');
    const std::size_t second = first == std::string::npos ? first : asked.find(':', first + 1);
    if (second == std::string::npos) return stop;
    const std::string name = asked.substr(0, first);
    const std::string stage = asked.substr(first + 1, second - first - 1);
    const int signal = name == "INT" ? SIGINT : name == "TERM" ? SIGTERM : name == "KILL" ? signal_that_ends_at_once() : 0;
    if (signal == 0 || (stage != "walk" && stage != "written")) return stop;
    stop.signal = signal;
    stop.at_walk = stage == "walk";
    stop.count = std::strtoull(asked.c_str() + second + 1, nullptr, 10);
    return stop;
}

void stop_for_test(const test_stop& stop, bool at_walk, std::uint64_t count) {
    if (stop.signal == 0 || stop.at_walk != at_walk || stop.count != count) return;
    send_signal_to_self(stop.signal);
    for (int i = 0; i < 1000 && !interrupt_requested(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace belvane
