// The identities of a typical module: 31 samples (20 of them used, 300 KB of sample data),
// 24 stored patterns, 40 list positions played. The analysis and the player's reading of the
// same module, which every module gets already, for scale.
#include <benchmark/benchmark.h>

#include <random>

#include "tests/module_builder.hpp"
#include "identity/module_identity.hpp"
#include "playback/playback.hpp"

namespace {

constexpr std::int32_t stored_patterns = 24;
constexpr std::int32_t positions = 40;
constexpr std::int32_t used_samples = 20;

module_image typical_module() {
    std::mt19937 random(2026);
    module_builder m = module_builder::with_31_samples(stored_patterns);
    m.title("typical module");
    std::vector<std::uint8_t> list;
    for (std::int32_t p = 0; p < positions; ++p) {
        list.push_back(static_cast<std::uint8_t>(random() % stored_patterns));
    }
    m.song(positions, 0, list);
    std::int32_t sample_bytes = 0;
    for (std::int32_t s = 1; s <= used_samples; ++s) {
        const std::int32_t words = 2000 + static_cast<std::int32_t>(random() % 11000);
        m.sample(s, "sample", words, 0, 48, words / 4, words / 2);
        sample_bytes += 2 * words;
    }
    const std::int32_t periods[] = {856, 762, 678, 570, 508, 428, 381, 339, 285, 254, 214, 190, 170, 143, 127};
    for (std::int32_t q = 0; q < stored_patterns; ++q) {
        for (std::int32_t c = 0; c < cells_per_pattern; ++c) {
            if (random() % 3 == 0) continue;
            m.cell(q, c, 1 + static_cast<std::int32_t>(random() % used_samples),
                   periods[random() % std::size(periods)], static_cast<std::int32_t>(random() % 16),
                   static_cast<std::int32_t>(random() % 256));
        }
    }
    const std::size_t data = m.bytes.size();
    m.resize(data + static_cast<std::size_t>(sample_bytes));
    for (std::size_t i = data; i < m.bytes.size(); ++i) m.bytes[i] = static_cast<std::uint8_t>(random());
    return m.image();
}

struct prepared {
    module_image image = typical_module();
    module_analysis analysis;
    playback_reading reading;
    prepared() {
        analyse_module(analysis, image, image.length);
        read_playback(image, image.length, reading);
    }
};

void samples_and_music(benchmark::State& state) {
    const prepared module;
    module_identity identity;
    for (auto _ : state) {
        identify_samples_and_music(identity, module.image, module.analysis, module.reading);
        benchmark::DoNotOptimize(identity);
    }
    state.SetBytesProcessed(state.iterations() * module.image.length);
    state.counters["modules/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

void sha256(benchmark::State& state) {
    const prepared module;
    sha256_text digest{};
    for (auto _ : state) {
        if (!sha256_of_image(module.image, digest)) state.SkipWithError("libcrypto failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * module.image.length);
    state.counters["modules/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

void analysis_and_reading(benchmark::State& state) {
    const prepared module;
    module_analysis analysis;
    playback_reading reading;
    for (auto _ : state) {
        analyse_module(analysis, module.image, module.image.length);
        read_playback(module.image, module.image.length, reading);
        benchmark::DoNotOptimize(reading);
    }
    state.counters["modules/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

BENCHMARK(samples_and_music);
BENCHMARK(sha256);
BENCHMARK(analysis_and_reading);

}  // namespace

BENCHMARK_MAIN();
