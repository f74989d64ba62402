// Writing a 3D function as .npy, as the CLI's levelset3d export does (a band function,
// values x fastest in the padded array, the file z fastest), into a file in the temporary
// folder. bench/peers.py times np.save of the same array beside it.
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

void export_npy(benchmark::State& state, int nx, int ny, int nz, bool may_map, std::size_t block_bytes) {
    Ftn3DLocal f;
    f.reset(Mesh3D(nx, ny, nz, -1, 1, -1, 1, -1, 1, 0));
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                f.values.at(i, j, k) = static_cast<float>(i - j) * 0.5f + static_cast<float>(k);
    const std::string path = temp_path("lumenfold_bench_export");
    for (auto _ : state) {
        // a new file each time, as a user's export writes one: truncating the last one
        // would cost more than the writing
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
        write_npy3d(path, f.values, may_map, block_bytes);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(nx) * ny * nz * 4);
}

// range(1): 1 the CLI's way (through a mapping of the file where that is safe), 0 the
// streamed blocks every file system takes.
void BM_ExportNpy(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    export_npy(state, n, n, n, state.range(1) != 0, 0);
}

// The same on shapes off every tile and line edge: range(0) 0 for 97 x 130 x 61, 1 for
// 301 x 250 x 199; range(1) as above.
void BM_ExportNpyOdd(benchmark::State& state) {
    static const int shapes[][3] = {{97, 130, 61}, {301, 250, 199}};
    const int* s = shapes[state.range(0)];
    export_npy(state, s[0], s[1], s[2], state.range(1) != 0, 0);
}

// The streamed writer alone at n^3 in blocks of range(1) KiB.
void BM_ExportNpyStreamed(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    export_npy(state, n, n, n, false, static_cast<std::size_t>(state.range(1)) << 10);
}

}  // namespace

BENCHMARK(BM_ExportNpy)
    ->ArgsProduct({{128, 200, 256, 300, 333, 384}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ExportNpyOdd)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportNpyStreamed)
    ->ArgsProduct({{128, 256, 384}, {512, 1024, 2048, 4096, 8192}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
