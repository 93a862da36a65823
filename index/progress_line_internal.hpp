// The progress line's text, a pure function of the run's figures (drawn by progress_line.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace belvane {

// What the progress line shows: the items done (a file, or an archive with its members), of
// how many (-1: not known), since when, the errors, and the previews rendered (-1: no --previews).
struct progress_figures {
    std::uint64_t done = 0;
    std::int64_t total = -1;
    double seconds = 0;
    std::uint64_t errors = 0;
    std::int64_t previews = -1;
};

// The progress line's text, at most `columns` characters: "1200 of 5000 files, 400 files/s,
// 0:10 left, 3 errors, 12 previews rendered", the later parts left out where they do not fit.
// A total below the count done is taken as the count (the collection grew since it was
// counted); the time left needs a second of the run and a file done.
std::string progress_text(const progress_figures& figures, std::size_t columns);

}  // namespace belvane
