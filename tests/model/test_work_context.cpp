// The thread policy: how many threads a context gets from OMP_NUM_THREADS and the CPU
// affinity, a pool whose helper threads cannot all be started, and the pool's manners
// (every task once, exceptions carried back, a task that runs the pool again).
#include "model/work_context.h"
#include "common/omp_threads.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

using namespace lumenfold;

namespace {

using lumenfold::testing::OmpThreads;

// Counts the CPUs the calling thread may run on (pid 0), which is the ceiling the tests expect,
// rather than the CPUs the machine has.
int affinity_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return CPU_COUNT(&set);
}

// A starter that refuses after `allowed` threads, as the system does under a process limit.
ThreadPool::Starter refusing_after(int allowed, std::atomic<int>& started) {
    // allowed is copied but started is held by reference, so the counter has to outlive the
    // starter and a pool that keeps it.
    return [allowed, &started](std::function<void()> body) {
        if (started.load() >= allowed)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        ++started;
        return std::thread(std::move(body));
    };
}

}  // namespace

TEST(WorkContext, ThreadsFollowOmpNumThreadsWithinTheAffinity) {
    const int cpus = affinity_cpus();
    {
        // Each OmpThreads lives only in its own block, so one setting does not overlap the next.
        OmpThreads unset(nullptr);
        EXPECT_EQ(available_threads(), cpus);
    }
    {
        OmpThreads one("1");
        EXPECT_EQ(available_threads(), 1);
        EXPECT_EQ(WorkContext(0).threads(), 1) << "a context of every thread follows it";
    }
    {
        // OMP_NUM_THREADS may list one number per nesting level; the first, 2, is the one that
        // counts here.
        OmpThreads nested("2,1");
        EXPECT_EQ(available_threads(), std::min(2, cpus));
    }
    {
        OmpThreads many("100000");
        EXPECT_EQ(available_threads(), cpus) << "never more than the CPUs the process may use";
    }
    for (const char* bad : {"", "abc", "-3", "0", "4x"}) {
        OmpThreads junk(bad);
        EXPECT_EQ(available_threads(), cpus) << "OMP_NUM_THREADS='" << bad << "' is ignored";
    }
    // Pinned to one CPU (as under taskset -c N), every-thread contexts get one thread.
    cpu_set_t saved, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    CPU_ZERO(&one);
    // Takes the first CPU in the saved set, as CPU 0 may not be in it and pinning to a CPU outside
    // the allowed ones fails.
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &saved)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    {
        OmpThreads unset(nullptr);
        EXPECT_EQ(available_threads(), 1);
        EXPECT_EQ(WorkContext(0).threads(), 1);
    }
    // The affinity would otherwise stay at one CPU for the tests that follow in this process. The
    // checks in the block above are EXPECTs, so a failed one still gets here.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

TEST(ThreadPool, RunsEveryTaskOnceOnWhateverThreadsStarted) {
    for (int allowed : {0, 1, 3, 100}) {
        std::atomic<int> started{0};
        // A pool of 7 is the calling thread and up to 6 helpers. When the starter throws, the pool
        // settles for the helpers it has: 3 allowed gives 4 threads, 0 gives 1.
        ThreadPool pool(7, refusing_after(allowed, started));
        EXPECT_EQ(pool.threads(), std::min(allowed, 6) + 1) << allowed << " helpers allowed";
        for (int tasks : {1, 2, 7, 50}) {
            std::vector<std::atomic<int>> hits(static_cast<std::size_t>(tasks));
            pool.run(tasks, [&](int t) { ++hits[static_cast<std::size_t>(t)]; });
            for (int t = 0; t < tasks; ++t) ASSERT_EQ(hits[static_cast<std::size_t>(t)].load(), 1) << "task " << t;
        }
    }
}

TEST(ThreadPool, CarriesTheFirstExceptionBackAndStaysUsable) {
    ThreadPool pool(4);
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.run(8,
                          [&](int t) {
                              // Counted before the throw, so task 5 is among the 8.
                              ++ran;
                              if (t == 5) throw std::runtime_error("task 5");
                          }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 8) << "the other tasks still ran";
    // A task that runs the pool again gets its tasks on its own thread.
    std::atomic<int> inner{0};
    // Waiting for pool threads that are themselves busy in the outer run could block for ever; 3
    // outer tasks of 4 each give 12.
    pool.run(3, [&](int) { pool.run(4, [&](int) { ++inner; }); });
    EXPECT_EQ(inner.load(), 12);
}

TEST(WorkContext, SlicesCoverTheRangeOnceForAnyThreadCount) {
    for (int threads : {1, 2, 3, 7}) {
        const WorkContext ctx(threads);
        for (int n : {1, 5, 64, 1000}) {
            std::vector<int> hits(static_cast<std::size_t>(n), 0);
            std::set<std::pair<int, int>> slices;
            std::mutex m;
            ctx.slices(n, std::size_t{1} << 24, [&](int b, int e) {
                // Slices may run at the same time on several threads and share both containers.
                // hits catches a gap or an overlap, and slices counts the distinct ranges.
                std::lock_guard<std::mutex> lock(m);
                slices.insert({b, e});
                for (int i = b; i < e; ++i) ++hits[static_cast<std::size_t>(i)];
            });
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(hits[static_cast<std::size_t>(i)], 1) << threads << " threads, n " << n;
            // With more threads than items there is one slice per item: 7 threads and n = 5 give
            // 5.
            EXPECT_EQ(static_cast<int>(slices.size()), std::min(threads, n)) << threads << " threads, n " << n;
        }
    }
}

TEST(WorkContext, InterrupterIsAskedWithProgressAndStopsByCancelled) {
    struct Stopper : Interrupter {
        int calls = 0, stop_at;
        std::vector<int> percents;
        explicit Stopper(int at) : stop_at(at) {}
        bool wasInterrupted(int percent) override {
            percents.push_back(percent);
            // True on the third question only, so a fourth does not stop again.
            return ++calls == stop_at;
        }
    } stop(3);
    const WorkContext ctx(1, &stop);
    ctx.check(10, 100);
    ctx.check(50, 100);
    // 200 of 100 is reported as 100 percent, and being the third question it throws.
    EXPECT_THROW(ctx.check(200, 100), Cancelled);
    EXPECT_EQ(stop.percents, (std::vector<int>{10, 50, 100}));
    try {
        ctx.check(1, 2);
    } catch (...) {
        FAIL() << "only the third question stops";
    }
    const WorkContext other = WorkContext(3).with(stop);
    EXPECT_EQ(other.threads(), 3);
    // The context refers to stop itself and not to a copy, so stop has to live as long as the
    // context is in use.
    EXPECT_EQ(&other.interrupter(), &stop);
}
