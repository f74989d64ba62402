// Splitting a grid pass into bands of rows that run on several threads. Used only where
// every node is computed from values that no band writes, so the result is bit for bit
// the same with any number of bands or threads; without OpenMP the bands run one after
// the other.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#ifdef LUMENFOLD_OPENMP
#include <omp.h>
#endif

namespace lumenfold::levelset2d_detail {

// When positive, the band count of every pass (at most one band per row), whatever the
// grid and the machine: tests set it to check that bands change no value.
inline std::atomic<int> forced_bands{0};

// One band per thread to be used: as many as there are idle processors (processors less
// the one-minute load average, so a busy machine runs the pass on this thread alone rather
// than waiting for descheduled helpers), at most 16, each band of at least 16 rows and
// 32768 nodes; 1 for grids below 131072 nodes, where starting threads costs more than it
// saves.
inline int band_count(int nx, int ny) {
    if (const int forced = forced_bands.load(); forced > 0) return std::clamp(forced, 1, ny);
#ifdef LUMENFOLD_OPENMP
    const std::int64_t nodes = std::int64_t(nx) * ny;
    if (nodes < 131072) return 1;
    const int procs = omp_get_num_procs();
    double load = 0;
    const int idle = getloadavg(&load, 1) == 1 ? procs - static_cast<int>(load + 0.5) : procs;
    std::int64_t b = std::min({idle, omp_get_max_threads(), 16});
    b = std::min<std::int64_t>(b, ny / 16);
    b = std::min<std::int64_t>(b, nodes / 32768);
    return static_cast<int>(std::max<std::int64_t>(b, 1));
#else
    (void)nx;
    (void)ny;
    return 1;
#endif
}

// Calls f(b) for b in [0, bands), each band on a thread of its own; f must not throw.
template <class F>
void run_bands(int bands, const F& f) {
#ifdef LUMENFOLD_OPENMP
    if (bands > 1) {
#pragma omp parallel for schedule(static, 1) num_threads(bands)
        for (int b = 0; b < bands; ++b) f(b);
        return;
    }
#endif
    for (int b = 0; b < bands; ++b) f(b);
}

}  // namespace lumenfold::levelset2d_detail
