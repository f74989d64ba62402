/*
 * Draws a single status line on stderr for the outermost step in progress, using a helper thread
 * that wakes once a second. The first start creates a Line and its thread, nested starts only
 * rename the current part, and the matching outermost end stops the thread, prints the closing
 * text and frees the Line. Worker threads touch nothing but the line pointer and the atomic
 * percent, while the rest of the Line's changing state is guarded by its mutex. Starts and ends
 * must balance, since a depth counter decides which end closes the line.
 */
#include "progress.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace lumenfold::cli {

namespace {
std::atomic<ProgressMode> mode{ProgressMode::Auto};

// LUMENFOLD_PROGRESS_AFTER_MS: how long a step runs before its line appears (1000 by
// default; the tests set 0 so that any step shows one).
std::chrono::milliseconds first_line_after() {
    // The whole value must be a number from 0 to 60000, otherwise the default applies: "250" gives
    // 250 ms, while "250ms", "-5" and "70000" each give 1000.
    const char* v = std::getenv("LUMENFOLD_PROGRESS_AFTER_MS");
    if (!v || !*v) return std::chrono::milliseconds(1000);
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    return std::chrono::milliseconds(end && !*end && ms >= 0 && ms <= 60000 ? ms : 1000);
}
}  // namespace

void set_progress_mode(ProgressMode m) { mode = m; }
ProgressMode progress_mode() { return mode; }

// State shared by the command's thread and the printing thread. m guards part_name, part, total,
// done and printed; percent is atomic so that numeric loops can report without taking the lock.
struct ProgressReporter::Line {
    std::string label, part_name;
    bool terminal = false;
    std::mutex m;
    std::condition_variable cv;
    bool done = false, printed = false;
    int part = 0, total = 0;
    std::atomic<int> percent{-1};
    std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
    std::thread thread;

    // With m held.
    void print(bool final) {
        // With label "evolve", part 7 of 20, 45 percent and 3.2 seconds this gives "evolve 7/20
        // 45% (3 s)". The final form drops the part name and percent and shows the total as
        // reached: "evolve 20/20 (3 s) done".
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        std::string text = label;
        if (!part_name.empty() && !final) text += ": " + part_name;
        if (total > 0) text += " " + std::to_string(final ? total : part) + "/" + std::to_string(total);
        const int p = percent.load(std::memory_order_relaxed);
        if (p >= 0 && !final) text += " " + std::to_string(p) + "%";
        char time[32];
        std::snprintf(time, sizeof time, " (%.0f s)", seconds);
        text += time;
        if (final) text += " done";
        // On a terminal the cursor returns to column one and the old text is erased, so a shorter
        // line leaves no remains; only the final text ends with a newline.
        if (terminal) std::fprintf(stderr, "\r\033[Klumenfold-cli: %s%s", text.c_str(), final ? "\n" : "");
        else std::fprintf(stderr, "lumenfold-cli: %s\n", text.c_str());
        std::fflush(stderr);
        printed = true;
    }
    void run(std::chrono::milliseconds after) {
        std::unique_lock<std::mutex> lock(m);
        // Nothing for a step shorter than `after`; then one update a second.
        if (after.count() > 0) {
            // The wait releases m while sleeping, so start, part and end can get in. Its predicate
            // covers both spurious wake-ups and a done that was set before the wait began.
            if (cv.wait_for(lock, after, [this] { return done; })) return;
            print(false);
        }
        while (!cv.wait_for(lock, std::chrono::seconds(1), [this] { return done; })) print(false);
    }
};

ProgressReporter& ProgressReporter::instance() {
    static ProgressReporter r;
    return r;
}

// Closes steps still open at process exit, for instance when std::exit skips the ProgressStep
// destructors, so that the printing thread is joined.
ProgressReporter::~ProgressReporter() {
    while (depth_ > 0) end();
}

void ProgressReporter::start(const char* name) {
    // Depth is counted even when no line is shown, so that the matching end calls stay paired. A
    // nested start resets the percent because each part counts from the beginning.
    if (depth_++ > 0) {
        Line* l = line_;
        if (!l) return;
        std::lock_guard<std::mutex> lock(l->m);
        l->part_name = name ? name : "";
        l->percent = -1;
        return;
    }
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const ProgressMode m = progress_mode();
    if (m == ProgressMode::Off || (m == ProgressMode::Auto && !terminal)) return;
    Line* l = new Line;
    l->label = name ? name : "working";
    l->terminal = terminal;
    const std::chrono::milliseconds after = first_line_after();
    if (after.count() == 0) {
        // No delay: the line appears now, whatever the thread's scheduling.
        std::lock_guard<std::mutex> lock(l->m);
        l->print(false);
    }
    try {
        l->thread = std::thread([l, after] { l->run(after); });
    } catch (const std::system_error&) {
        delete l;  // no thread to spare: the step runs without progress
        return;
    }
    // Published only once the thread exists, so a non-null line_ means that end has a thread to
    // join.
    line_ = l;
}

void ProgressReporter::end() {
    if (depth_ == 0) return;
    Line* l = line_;
    if (--depth_ > 0) {
        // Back in the outermost step, the finished part's name and percent no longer apply. Ends
        // at deeper levels leave them as they are.
        if (l && depth_ == 1) {
            std::lock_guard<std::mutex> lock(l->m);
            l->part_name.clear();
            l->percent = -1;
        }
        return;
    }
    if (!l) return;
    {
        std::lock_guard<std::mutex> lock(l->m);
        // Set under m so the printing thread cannot miss it between testing done and going to
        // sleep.
        l->done = true;
    }
    l->cv.notify_all();
    l->thread.join();
    // The numeric loops must have returned before the outermost end, because the Line they report
    // into is deleted just below.
    line_ = nullptr;
    if (l->printed) {
        std::lock_guard<std::mutex> lock(l->m);
        l->print(true);
    }
    delete l;
}

bool ProgressReporter::wasInterrupted(int percent) {
    if (Line* l = line_; l && percent >= 0) {
        int seen = l->percent.load(std::memory_order_relaxed);
        // Raises the percent but never lowers it. If 40 is stored and two threads bring 45 and 43,
        // the result is 45 in either order; a failed exchange reloads seen, and the loop stops
        // once the stored value is as high.
        while (percent > seen && !l->percent.compare_exchange_weak(seen, percent, std::memory_order_relaxed)) {}
    }
    return inner_ && inner_->wasInterrupted(percent);
}

void ProgressReporter::part(int done, int total) {
    Line* l = line_;
    if (!l) return;
    std::lock_guard<std::mutex> lock(l->m);
    l->part = done;
    l->total = total;
}

const WorkContext& work_context() {
    // The process's one pool, asked through the reporter.
    static const WorkContext ctx = default_context().with(ProgressReporter::instance());
    return ctx;
}

}  // namespace lumenfold::cli
