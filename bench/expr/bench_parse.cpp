// Parsing time for texts of about 1 MB of every shape that once cost quadratic time or
// deep recursion: nested parentheses and calls, a flat sum (refused past its term limit),
// a long formula of ordinary pieces, one long number, long runs of spaces.
#include "expr/expression.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string repeat(const std::string& w, std::size_t n) {
    std::string s;
    s.reserve(w.size() * n);
    for (std::size_t k = 0; k < n; ++k) s += w;
    return s;
}

constexpr std::size_t kBytes = 1u << 20;

std::string text_of(int shape) {
    switch (shape) {
        case 0: return repeat("(", kBytes / 2) + "x" + repeat(")", kBytes / 2);
        case 1: return "x" + repeat("+x", kBytes / 2);
        case 2: return repeat("(x*y+sin(z)-max(x,y)/2)^", kBytes / 25) + "1";
        case 3: return repeat("sin(", kBytes / 5) + "x" + repeat(")", kBytes / 5);
        case 4: return repeat("1", kBytes);
        case 5: return "x" + repeat(" ", kBytes) + "+y";
        // A sum of groups, each within the depth limit, refused for its length.
        case 6: return "x" + repeat("+(x*y-z/3)", kBytes / 10);
        // Accepted at 1.3 MB: a balanced tree of 2^18 sums, 37 levels deep.
        case 7: {
            std::string t = "x";
            for (int level = 0; level < 18; ++level) t = "(" + t + "+" + t + ")";
            return t;
        }
        default: return {};
    }
}

const char* const kNames[] = {"parentheses", "flat_sum", "formula",       "nested_calls",
                              "one_number",  "spaces",   "sum_of_groups", "balanced"};

void BM_Parse(benchmark::State& state) {
    const std::string text = text_of(static_cast<int>(state.range(0)));
    lumenfold::Expression e;
    bool ok = false;
    for (auto _ : state) {
        ok = e.parse(text.c_str());
        benchmark::DoNotOptimize(ok);
    }
    state.SetLabel(std::string(kNames[state.range(0)]) + (ok ? " accepted" : " refused: " + e.error().substr(0, 40)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Parse)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

// The first parse of a fresh Expression, as a run of the command-line tool does it; the
// loop above also frees the tree of the previous round, and the allocator's work for a
// million freed nodes shows in its figures.
void BM_ParseOnce(benchmark::State& state) {
    const std::string text = text_of(static_cast<int>(state.range(0)));
    bool ok = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto* e = new lumenfold::Expression();
        state.ResumeTiming();
        ok = e->parse(text.c_str());
        benchmark::DoNotOptimize(ok);
        state.PauseTiming();
        delete e;
        state.ResumeTiming();
    }
    state.SetLabel(std::string(kNames[state.range(0)]) + (ok ? " accepted" : " refused"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseOnce)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
