// Splitting a grid pass into bands of rows that run on several threads. Used only where
// every node is computed from values that no band writes, so the result is bit for bit
// the same with any number of bands or threads; without OpenMP the bands run one after
// the other.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#ifdef LUMENFOLD_OPENMP
#include <omp.h>
#endif

namespace lumenfold::levelset2d_detail {

// 1 for small grids (where starting threads costs more than it saves); otherwise up to
// one band per processor, at most 16, each of at least 16 rows and 32768 nodes.
inline int band_count(int nx, int ny) {
#ifdef LUMENFOLD_OPENMP
    const std::int64_t nodes = std::int64_t(nx) * ny;
    if (nodes < 131072) return 1;
    std::int64_t b = std::min(omp_get_num_procs(), 16);
    b = std::min<std::int64_t>(b, ny / 16);
    b = std::min<std::int64_t>(b, nodes / 32768);
    return static_cast<int>(std::max<std::int64_t>(b, 1));
#else
    (void)nx;
    (void)ny;
    return 1;
#endif
}

// Calls f(b) for b in [0, bands); f must not throw. The bands share as many threads as
// there are idle processors (processors less the one-minute load average), so a busy
// machine runs them on this thread alone rather than waiting for descheduled helpers.
template <class F>
void run_bands(int bands, const F& f) {
#ifdef LUMENFOLD_OPENMP
    if (bands > 1) {
        double load = 0;
        const int procs = omp_get_num_procs();
        int idle = getloadavg(&load, 1) == 1 ? procs - static_cast<int>(load + 0.5) : procs;
        const int threads = std::clamp(std::min(idle, omp_get_max_threads()), 1, bands);
        if (threads > 1) {
#pragma omp parallel for schedule(static, 1) num_threads(threads)
            for (int b = 0; b < bands; ++b) f(b);
            return;
        }
    }
#endif
    for (int b = 0; b < bands; ++b) f(b);
}

}  // namespace lumenfold::levelset2d_detail
