// Writing a 3D function as .npy, as the CLI's levelset3d export does (a band function of
// n^3 nodes, values x fastest in the padded array, the file z fastest), into a file in
// the temporary folder. bench/peers.py times np.save of the same array beside it.
#include "io/export.h"
#include "model/signals.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using namespace lumenfold;

std::string temp_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid()) + ".npy";
}

// range(1): 1 through a mapping of the file where that is safe (the CLI's way), 0 the
// streamed blocks every file system takes.
void BM_ExportNpy(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool may_map = state.range(1) != 0;
    Ftn3DLocal f;
    f.reset(Mesh3D(n, n, n, -1, 1, -1, 1, -1, 1, 0));
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) f.values.at(i, j, k) = static_cast<float>(i - j) * 0.5f + static_cast<float>(k);
    const std::string path = temp_path("lumenfold_bench_export");
    for (auto _ : state) {
        // a new file each time, as a user's export writes one: truncating the last one
        // would cost more than the writing
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
        write_npy3d(path, f.values, may_map);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n) * n * n * 4);
}

}  // namespace

BENCHMARK(BM_ExportNpy)->ArgsProduct({{128, 256}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
