/*
 * Decides how many threads a computation may use and runs numbered tasks on a pool of them. A run
 * publishes the job, its task count and a new generation_ under m_, wakes the helpers and then
 * takes tasks itself; the threads draw numbers from next_ until none is left. The caller waits for
 * busy_ to reach zero before it returns, so the borrowed job pointer stays valid while a helper
 * may use it.
 */
#include "model/work_context.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>

namespace lumenfold {

int available_threads() {
    int cpus = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
    // The affinity call can fail and hardware_concurrency may answer 0, so each has a fallback,
    // down to one thread.
    if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
    if (cpus <= 0) cpus = 1;
    if (const char* omp = std::getenv("OMP_NUM_THREADS")) {
        // "4" or "4,2" (nested levels: the first is ours); anything else is ignored.
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(omp, &end, 10);
        // On 4 CPUs "2,8" gives 2 and "16" gives 4, while "4x" and "0" are ignored.
        if (end != omp && errno == 0 && n > 0 && (*end == '\0' || *end == ','))
            return static_cast<int>(std::min<long>(n, cpus));
    }
    return cpus;
}

ThreadPool::ThreadPool(int threads, const Starter& start) {
    const int helpers = std::max(threads, 1) - 1;
    try {
        helpers_.reserve(static_cast<std::size_t>(helpers));
        for (int h = 0; h < helpers; ++h) {
            std::function<void()> body = [this] { helper_loop(); };
            helpers_.push_back(start ? start(std::move(body)) : std::thread(std::move(body)));
        }
    } catch (...) {
        // Fewer helpers; the work still runs, on the threads there are.
    }
}

ThreadPool::~ThreadPool() {
    {
        // Setting stop_ under the lock keeps a helper from missing the wake-up between testing its
        // condition and falling asleep.
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : helpers_)
        if (t.joinable()) t.join();
}

void ThreadPool::take_tasks() {
    for (;;) {
        int t;
        const std::function<void(int)>* job;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (next_ >= tasks_) return;
            t = next_++;
            job = job_;
        }
        try {
            (*job)(t);
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_);
            // Only the first exception is kept, and the remaining tasks still run.
            if (!error_) error_ = std::current_exception();
        }
    }
}

void ThreadPool::helper_loop() {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_);
            // Comparing generations lets a helper that was not yet waiting at the notification
            // still join the run, and sends it back to sleep after a spurious wake-up.
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
        }
        take_tasks();
        {
            std::lock_guard<std::mutex> lock(m_);
            if (--busy_ == 0) done_.notify_all();
        }
    }
}

void ThreadPool::run(int tasks, const std::function<void(int)>& job) {
    if (tasks <= 0) return;
    std::unique_lock<std::mutex> running(run_mutex_, std::try_to_lock);
    if (!running.owns_lock() || helpers_.empty() || tasks == 1) {
        // Here a throwing task ends the loop at once, unlike on the pool.
        for (int t = 0; t < tasks; ++t) job(t);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        job_ = &job;
        tasks_ = tasks;
        next_ = 0;
        // Counts every helper, even one that will find no task left: with 3 helpers and 2 tasks,
        // all 3 must still report before run returns.
        busy_ = static_cast<int>(helpers_.size());
        error_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    take_tasks();
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(m_);
        done_.wait(lock, [&] { return busy_ == 0; });
        job_ = nullptr;
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

namespace {
Interrupter& null_interrupter() {
    static Interrupter never;
    return never;
}
}  // namespace

WorkContext::WorkContext(int threads, Interrupter* interrupter)
    : interrupter_(interrupter ? interrupter : &null_interrupter()) {
    const int n = threads > 0 ? threads : available_threads();
    // A count of 1 makes no pool, and a null pool_ reads as one thread.
    if (n > 1) pool_ = std::make_shared<ThreadPool>(n);
}

// A null pool is accepted, as with() needs when it copies a context that has none.
WorkContext::WorkContext(std::shared_ptr<ThreadPool> pool, Interrupter* interrupter)
    : pool_(std::move(pool)), interrupter_(interrupter ? interrupter : &null_interrupter()) {}

const WorkContext& default_context() {
    static const WorkContext all(0);
    return all;
}

const WorkContext& serial_context() {
    static const WorkContext one(1);
    return one;
}

}  // namespace lumenfold
