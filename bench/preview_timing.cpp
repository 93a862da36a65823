// render_preview in one thread over the modules given, a number of rounds: each round's time,
// and (first round) each module's loudness, true peak, gain and size. Built before the previews
// had a loudness, with -DPREVIEW_TIMING_NO_LOUDNESS, it gives the times alone.
//   preview_timing <rounds> <module>...
#include "preview/preview.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: preview_timing <rounds> <module>...\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<std::vector<std::uint8_t>> modules;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        modules.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t m = 0; m < modules.size(); ++m) {
            belvane::preview_result result;
            belvane::render_preview(modules[m].data(), modules[m].size(), 30, result);
#ifndef PREVIEW_TIMING_NO_LOUDNESS
            if (round == 0) {
                std::printf("%s %.17g %.17g %.17g %zu\n", argv[m + 2], result.loudness_lufs,
                            result.true_peak_dbtp, result.gain_db, result.opus.size());
            }
#endif
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("round %d: %.3f s\n", round, took.count());
    }
    return 0;
}
