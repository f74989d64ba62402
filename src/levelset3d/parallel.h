// Internal: the data-parallel passes of the 3D numerics (fills, copies, the final passes
// that turn working arrays into results). Each slice of the range writes its own cells
// only and every value is computed exactly as in a single pass, so the results are the
// same bit for bit whatever the number of threads; the marches themselves stay
// sequential. Small ranges run on the calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace lumenfold::detail {

// The most threads a pass may use; 0 means one per hardware thread. Tests set 1 to
// compare with the single-threaded results.
inline std::atomic<unsigned> max_threads{0};

// fn(begin, end) over slices of [0, n); `work` estimates the nodes touched in all.
template <class F>
void parallel_slices(int n, std::size_t work, F fn) {
    const unsigned cap = max_threads.load();
    unsigned threads = cap ? cap : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>({threads, work / (std::size_t{1} << 18) + 1,
                                                            static_cast<std::size_t>(n > 0 ? n : 1)}));
    if (threads <= 1) {
        fn(0, n);
        return;
    }
    auto bound = [&](unsigned t) { return static_cast<int>(static_cast<long long>(n) * t / threads); };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(fn, bound(t), bound(t + 1));
    fn(0, bound(1));
    for (std::thread& th : pool) th.join();
}

}  // namespace lumenfold::detail
