// A team of threads that runs the sub-steps of a Jacobi-style update together (each new
// value computed from values no thread writes in the same phase, the phases separated by
// a barrier), so the results are the same bit for bit with any number of threads.
#pragma once

#include "model/work_context.h"

#include <algorithm>
#include <barrier>
#include <system_error>
#include <thread>
#include <vector>

namespace lumenfold {

// The number of threads for `chunks` pieces of work: `requested` (0: every thread the
// process may use, available_threads()), at most one per chunk, at least one.
inline unsigned team_size(unsigned requested, std::size_t chunks) {
    unsigned t = requested ? requested : static_cast<unsigned>(available_threads());
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(t, chunks)));
}

// Runs work() on up to `count` threads, the caller included, all sharing `sync` (made for
// `count` participants). A thread that cannot be started drops out of the barrier at once,
// so the others neither wait for it nor miss its work: work() takes its share in chunks
// from a shared counter.
template <class Barrier, class F>
void run_team(unsigned count, Barrier& sync, F work) {
    std::vector<std::thread> team;
    team.reserve(count > 0 ? count - 1 : 0);
    for (unsigned t = 1; t < count; ++t) {
        try {
            team.emplace_back(work);
        } catch (const std::system_error&) {
            for (; t < count; ++t) sync.arrive_and_drop();
        }
    }
    work();
    for (std::thread& th : team) th.join();
}

}  // namespace lumenfold
