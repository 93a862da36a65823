// The progress line on standard error, and the messages that clear it first.
#include <algorithm>
#include <string>
#include <vector>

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

std::string progress_text(const progress_figures& figures, std::size_t columns) {
    const std::uint64_t done = figures.done;
    const bool counted = figures.total >= 0;
    const std::uint64_t total = counted ? std::max(done, static_cast<std::uint64_t>(figures.total)) : 0;
    const double rate = figures.seconds > 0 ? static_cast<double>(done) / figures.seconds : 0.0;
    // The parts in the order shown; those that do not fit go from the last.
    std::vector<std::string> parts;
    parts.push_back(counted ? std::to_string(done) + " of " + std::to_string(total) + " files"
                            : std::to_string(done) + " files");
    parts.push_back(std::to_string(static_cast<std::uint64_t>(rate + 0.5)) + " files/s");
    if (counted && done < total && done > 0 && figures.seconds >= 1) {
        const auto left = static_cast<std::uint64_t>(static_cast<double>(total - done) / rate + 0.5);
        const std::uint64_t hours = left / 3600;
        const std::uint64_t minutes = left / 60 % 60;
        const std::uint64_t secs = left % 60;
        std::string clock;
        const auto add_two_digits = [&clock](std::uint64_t n) {
            clock += static_cast<char>('0' + n / 10);
            clock += static_cast<char>('0' + n % 10);
        };
        if (hours > 0) {
            clock += std::to_string(hours);
            clock += ':';
            add_two_digits(minutes);
        } else {
            clock += std::to_string(minutes);
        }
        clock += ':';
        add_two_digits(secs);
        clock += " left";
        parts.push_back(clock);
    }
    parts.push_back(std::to_string(figures.errors) + (figures.errors == 1 ? " error" : " errors"));
    // Renders are the long part of a first run with --previews: the line counts them.
    if (figures.previews >= 0) parts.push_back(std::to_string(figures.previews) + " previews rendered");
    std::string text = parts[0].substr(0, columns);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (text.size() + 2 + parts[i].size() > columns) break;
        text += ", " + parts[i];
    }
    return text;
}

std::int64_t count_walk_items(const collection_walk& walk) {
    if (walk.list != nullptr) return -1;
    collection_walk counting;
    counting.given = walk.given;
    counting.take_every_file = walk.take_every_file;
    counting.take_archives = walk.take_archives;
    counting.excluded = walk.excluded;
    counting.passed_over_folders = walk.passed_over_folders;
    std::int64_t count = 0;
    walk_item item;
    while (next_walk_item(counting, item)) {
        if (interrupt_requested()) return -1;
        ++count;
    }
    return count;
}

void draw_progress(index_run& run, bool last) {
    progress_line& progress = run.progress;
    if (!progress.shown) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && progress.drawn && now - progress.last_drawn < progress_interval) return;
    progress.last_drawn = now;
    progress_figures figures;
    figures.done = run.done;
    figures.seconds = std::chrono::duration<double>(now - progress.start).count();
    figures.errors = run.errors;
    if (!run.settings.previews_site.empty()) figures.previews = previews_rendered(run);
    // The walk may have met more than expected: it is ahead of the count done.
    const auto found = static_cast<std::int64_t>(run.found.load());
    if (progress.expected >= 0) figures.total = std::max(progress.expected, found);
    // At the end, what was done is the whole: a collection that shrank since was counted whole.
    if (last && run.walk_finished) figures.total = static_cast<std::int64_t>(run.done);
    // One column short of the terminal's width, so that no terminal wraps the line.
    const int width = terminal_columns(2);
    const std::size_t columns = width > 1 ? static_cast<std::size_t>(width - 1) : 79;
    std::string line = "\r";
    line += progress_text(figures, columns);
    line += "\33[K";
    if (last) line += '\n';
    write_to_standard_error(line);
    progress.drawn = !last;
}

}  // namespace belvane
