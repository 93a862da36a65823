// The progress line on standard error, and the messages that clear it first.
#include <cstdio>
#include <string>

#include "common/platform.hpp"
#include "common/text_encoding.hpp"
#include "index/index_run_internal.hpp"

namespace belvane {

namespace {

constexpr auto progress_interval = std::chrono::milliseconds(100);

void clear_progress(progress_line& progress) {
    if (!progress.drawn) return;
    write_to_standard_error("\r\33[K");
    progress.drawn = false;
}

}  // namespace

void write_message_line(const std::string& text) {
    write_to_standard_error(std::string(index_program_name) + ": " + text + "\n");
}

std::int64_t previews_rendered(const index_run& run) {
#if BELVANE_PREVIEWS
    return run.previews.rendered.load(std::memory_order_relaxed);
#else
    (void)run;
    return 0;
#endif
}

void message(index_run& run, const std::string& text) {
    clear_progress(run.progress);
    write_message_line(terminal_text(text));
}

void draw_progress(index_run& run, bool last) {
    progress_line& progress = run.progress;
    if (!progress.shown) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && progress.drawn && now - progress.last_drawn < progress_interval) return;
    progress.last_drawn = now;
    const double seconds = std::chrono::duration<double>(now - progress.start).count();
    const double rate = seconds > 0 ? static_cast<double>(run.done) / seconds : 0.0;
    // Renders are the long part of a first run with --previews: the line counts them.
    const std::string previews =
        run.settings.previews_site.empty() ? std::string()
                                           : ", " + std::to_string(previews_rendered(run)) + " previews rendered";
    const char* const format = "\r%llu of %llu files, %.0f modules/s, %llu errors";
    const auto done = static_cast<unsigned long long>(run.done);
    const auto found = static_cast<unsigned long long>(run.found.load());
    const auto errors = static_cast<unsigned long long>(run.errors);
    const int length = std::snprintf(nullptr, 0, format, done, found, rate, errors);
    std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::snprintf(line.data(), line.size() + 1, format, done, found, rate, errors);
    write_to_standard_error(line + previews + "\33[K" + (last ? "\n" : ""));
    progress.drawn = !last;
}

}  // namespace belvane
