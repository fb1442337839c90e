// Whole scans of next_option over argument vectors of 10 to 100,000 elements:
// options only, operands only, and options and operands interleaved (where
// every option found behind operands is rotated in front of them).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "options/options.h"

namespace {

const options::LongOption long_options[] = {
    {"verb", options::ARG_NONE, nullptr, 0x1001},
    {"help", options::ARG_NONE, nullptr, 0x1000},
    {nullptr, 0, nullptr, 0},
};

enum Shape { OPTIONS_ONLY, OPERANDS_ONLY, INTERLEAVED };

// Elements alternate between a short and a long option, or an operand.
std::vector<std::string> make_texts(Shape shape, size_t count)
{
    std::vector<std::string> texts{"prog"};
    for (size_t i = 0; i < count; ++i) {
        const bool option = shape == OPTIONS_ONLY || (shape == INTERLEAVED && i % 2 == 1);
        if (option) {
            texts.emplace_back(i % 4 < 2 ? "-V" : "--verb");
        } else {
            texts.emplace_back("operand" + std::to_string(i));
        }
    }
    return texts;
}

void scan(benchmark::State& state, Shape shape)
{
    unsetenv("POSIXLY_CORRECT");
    std::vector<std::string> texts = make_texts(shape, static_cast<size_t>(state.range(0)));
    std::vector<char*> original;
    for (std::string& text : texts) {
        original.push_back(&text[0]);
    }
    original.push_back(nullptr);
    std::vector<char*> argv(original.size());
    const int argc = static_cast<int>(texts.size());

    for (auto _ : state) {
        // Each scan starts from the same order; the copy is part of the cost.
        std::memcpy(argv.data(), original.data(), original.size() * sizeof(char*));
        options::optind = 0;
        int result = 0;
        do {
            result = options::next_option(argc, argv.data(), "V", long_options, nullptr);
        } while (result != -1);
        benchmark::DoNotOptimize(argv.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

void BM_OptionsOnly(benchmark::State& state)
{
    scan(state, OPTIONS_ONLY);
}
void BM_OperandsOnly(benchmark::State& state)
{
    scan(state, OPERANDS_ONLY);
}
void BM_Interleaved(benchmark::State& state)
{
    scan(state, INTERLEAVED);
}

BENCHMARK(BM_OptionsOnly)->RangeMultiplier(10)->Range(10, 100000)->Complexity();
BENCHMARK(BM_OperandsOnly)->RangeMultiplier(10)->Range(10, 100000)->Complexity();
BENCHMARK(BM_Interleaved)->RangeMultiplier(10)->Range(10, 100000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
