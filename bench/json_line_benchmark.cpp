// The JSON Lines encoder on one analysed module of 31 named samples, as belvane-index's
// workers run it for every module of a collection.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/module_builder.hpp"
#include "index/outputs/json_line.hpp"

using namespace belvane;

namespace {

module_result analysed_module() {
    module_builder m = module_builder::with_31_samples(4);
    m.title("benchmark song");
    for (std::int32_t s = 1; s <= 31; s += 2) m.sample(s, "a sample name", 1000 * s, 0, 64, 0, 0);
    for (std::int32_t c = 0; c < cells_per_pattern; c += 3) m.cell(0, c, 1 + c % 31, 428, c % 16, c);
    m.song(6, 127, {0, 1, 2, 3, 1, 2});
    module_result result;
    result.path = "collection/some folder/benchmark.mod";
    result.analysed = true;
    const module_image image = m.image();
    result.file_size = image.length;
    analyse_module(result.analysis, image, image.length);
    return result;
}

void encode(benchmark::State& state) {
    const module_result result = analysed_module();
    json_line line;
    for (auto _ : state) {
        encode_json_line(result, line);
        benchmark::DoNotOptimize(line.units.data());

    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.length));
}

BENCHMARK(encode);

}  // namespace

BENCHMARK_MAIN();
