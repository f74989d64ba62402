// How a long computation runs: on how many threads, and who may stop it. Every numeric
// step that takes long (the marches, the floods, the sweeps, the sampler) takes a
// WorkContext, so there is no process-wide setting: a test runs a step on 1, 2, 3 or 7
// threads by passing a context with that count, the window passes one that carries its
// Cancel button, the command line one with every thread the process may use.
//
// Threads: a pool made once per context, sized by OMP_NUM_THREADS when it is set and by
// the CPUs the process may run on (sched_getaffinity) otherwise, never more than those
// CPUs. Work is split into slices whose results do not depend on the slicing, so every
// output is the same bit for bit on any count. A helper thread that cannot be started
// leaves the pool with the ones that did start, down to the calling thread alone.
//
// Interruption, in the manner of OpenVDB's util::NullInterrupter: the step calls start
// with its name, asks wasInterrupted(percent) every few thousand nodes and end when
// done. The default interrupter never interrupts. When it answers true the step throws
// Cancelled (model/errors.h) and its caller registers nothing.
#pragma once

#include "model/errors.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumenfold {

// How often a long loop asks its interrupter: every this many nodes (or pops).
constexpr std::size_t check_interval = 4096;

class Interrupter {
public:
    virtual ~Interrupter() = default;
    // A step named `name` begins.
    virtual void start(const char* name = nullptr) { (void)name; }
    // The step ends (also when it is cancelled or fails).
    virtual void end() {}
    // True to stop the step; percent is its progress, 0 ... 100, or -1 when unknown. May be
    // called from any thread of the context's pool, several at once.
    virtual bool wasInterrupted(int percent = -1) {
        (void)percent;
        return false;
    }
};

// Brackets a step for an interrupter that may be absent (null): start(name) at once, end()
// when the scope closes, on a throw too.
class InterrupterScope {
public:
    InterrupterScope(Interrupter* i, const char* name) : i_(i) {
        if (i_) i_->start(name);
    }
    InterrupterScope(const InterrupterScope&) = delete;
    InterrupterScope& operator=(const InterrupterScope&) = delete;
    ~InterrupterScope() {
        if (i_) i_->end();
    }

private:
    Interrupter* i_;
};

// An interrupter that stops once asked to: the hook for a Cancel button or a signal
// handler. request() only stores to a lock-free atomic, so a SIGINT or SIGTERM handler may
// call it; the running step then throws Cancelled at its next question.
class StopFlag : public Interrupter {
public:
    void request() { stop_.store(true, std::memory_order_relaxed); }
    void clear() { stop_.store(false, std::memory_order_relaxed); }
    bool requested() const { return stop_.load(std::memory_order_relaxed); }
    bool wasInterrupted(int percent = -1) override {
        (void)percent;
        return requested();
    }

private:
    std::atomic<bool> stop_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

// The threads the process may use: OMP_NUM_THREADS (its first value) when set to a
// positive number, else the CPUs of the process's affinity mask; never more than those
// CPUs, at least 1.
int available_threads();

class ThreadPool {
public:
    // Starts a helper thread running `body`; may throw (as std::thread does when the
    // system refuses a thread).
    using Starter = std::function<std::thread(std::function<void()> body)>;

    // Up to threads - 1 helper threads beside the caller's. A helper that cannot be
    // started ends the starting: the pool keeps the ones that run.
    explicit ThreadPool(int threads, const Starter& start = {});
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    // The caller's thread and the helpers that run.
    int threads() const { return static_cast<int>(helpers_.size()) + 1; }

    // job(t) for every t in [0, tasks), on the helpers and the calling thread; returns when
    // all are done and rethrows the first exception a task threw. While the pool is busy
    // (another caller, or a task calling run again) the tasks run on the calling thread.
    void run(int tasks, const std::function<void(int)>& job);

private:
    void helper_loop();
    void take_tasks();

    std::vector<std::thread> helpers_;
    std::mutex run_mutex_;  // one run at a time
    std::mutex m_;
    std::condition_variable wake_, done_;
    const std::function<void(int)>* job_ = nullptr;
    int tasks_ = 0;
    int next_ = 0;
    int busy_ = 0;  // helpers not yet through the current run
    std::uint64_t generation_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;
};

class WorkContext {
public:
    // threads: 0 for available_threads(), else that many (1: the calling thread only).
    // interrupter: borrowed, must outlive the context; null for one that never interrupts.
    explicit WorkContext(int threads = 0, Interrupter* interrupter = nullptr);
    // Threads from an existing pool (a test's pool with a failing starter, or the same
    // pool under another interrupter).
    explicit WorkContext(std::shared_ptr<ThreadPool> pool, Interrupter* interrupter = nullptr);

    int threads() const { return pool_ ? pool_->threads() : 1; }
    Interrupter& interrupter() const { return *interrupter_; }
    // The same threads under another interrupter.
    WorkContext with(Interrupter& interrupter) const { return WorkContext(pool_, &interrupter); }

    // Asks the interrupter with the progress done / total and throws Cancelled when it
    // says stop.
    void check(std::size_t done, std::size_t total) const {
        const int percent = total ? static_cast<int>(std::min<std::size_t>(100, done * 100 / total)) : -1;
        if (interrupter_->wasInterrupted(percent)) throw Cancelled();
    }

    // fn(begin, end) over slices of [0, n), one per thread; `work` estimates the nodes
    // touched in all (small passes run on the calling thread). fn must give the same
    // result on any slicing.
    template <class F>
    void slices(int n, std::size_t work, F fn) const {
        const int t = static_cast<int>(
            std::min<std::size_t>({static_cast<std::size_t>(threads()), work / (std::size_t{1} << 18) + 1,
                                   static_cast<std::size_t>(n > 0 ? n : 1)}));
        if (t <= 1) {
            fn(0, n);
            return;
        }
        auto bound = [&](int s) { return static_cast<int>(static_cast<long long>(n) * s / t); };
        pool_->run(t, [&](int s) { fn(bound(s), bound(s + 1)); });
    }

    // How many bands of rows a pass over `nodes` nodes in `rows` rows is split into: one per
    // thread, at most 16, each band of at least 16 rows and 32768 nodes; 1 for grids below
    // 131072 nodes, where handing out work costs more than it saves.
    int bands(std::int64_t nodes, int rows) const {
        if (nodes < 131072) return 1;
        const std::int64_t b = std::min<std::int64_t>({threads(), 16, rows / 16, nodes / 32768});
        return static_cast<int>(std::max<std::int64_t>(b, 1));
    }

    // f(b) for b in [0, tasks), spread over the threads.
    template <class F>
    void tasks(int count, F f) const {
        if (count <= 1 || threads() <= 1) {
            for (int b = 0; b < count; ++b) f(b);
            return;
        }
        pool_->run(count, [&](int b) { f(b); });
    }

private:
    std::shared_ptr<ThreadPool> pool_;
    Interrupter* interrupter_;
};

// Every available thread, never interrupted: made once, on first use.
const WorkContext& default_context();
// The calling thread only, never interrupted.
const WorkContext& serial_context();

// Marks a step for its interrupter: start(name) now, end() when the scope is left.
class StepScope {
public:
    StepScope(const WorkContext& ctx, const char* name) : i_(ctx.interrupter()) { i_.start(name); }
    StepScope(const StepScope&) = delete;
    StepScope& operator=(const StepScope&) = delete;
    ~StepScope() { i_.end(); }

private:
    Interrupter& i_;
};

}  // namespace lumenfold
