// Progress of the command line's long steps, on stderr only. The reporter is the
// Interrupter (model/work_context.h) of the tool's WorkContext: a command marks each of
// its steps with a ProgressStep ("distance", "evolve, 20 steps"), the numeric loops inside
// call start / wasInterrupted(percent) / end as they run, and a line such as
//   lumenfold-cli: evolve, 20 steps 7/20 45% (3 s)
// is redrawn once a second on a terminal (a new line each second otherwise) for a step
// still running after about a second, then closed with "done". Shown when stderr is a
// terminal, always with --progress, never with --quiet; stdout is never touched, so a
// result written to it stays whole. A stop request from another interrupter (the
// signal handlers') is passed through: the reporter only watches.
#pragma once

#include "model/work_context.h"

#include <atomic>
#include <string>

namespace lumenfold::cli {

enum class ProgressMode { Auto, On, Off };
// Set by --progress and --quiet (the last one given wins); Auto until then.
void set_progress_mode(ProgressMode mode);
ProgressMode progress_mode();

class ProgressReporter final : public Interrupter {
public:
    // The tool's one reporter.
    static ProgressReporter& instance();
    // Whose answer wasInterrupted passes on (borrowed; null for never).
    void chain(Interrupter* inner) { inner_ = inner; }

    // The outermost start begins a line (when progress is shown at all); nested starts
    // name the part being done.
    void start(const char* name = nullptr) override;
    void end() override;
    // Keeps the highest percent of the current part; any thread, any time.
    bool wasInterrupted(int percent = -1) override;
    // For steps made of parts: "7/20".
    void part(int done, int total);

    ~ProgressReporter() override;

private:
    ProgressReporter() = default;
    struct Line;
    std::atomic<Line*> line_{nullptr};  // read by the pool's threads in wasInterrupted
    int depth_ = 0;                     // start and end come from the command's thread
    Interrupter* inner_ = nullptr;
};

// Every thread the process may use, with the reporter as its interrupter.
const WorkContext& work_context();

// Marks one step of a command: start(label) now, end() when the scope is left.
struct ProgressStep {
    explicit ProgressStep(const std::string& label) { ProgressReporter::instance().start(label.c_str()); }
    ~ProgressStep() { ProgressReporter::instance().end(); }
    ProgressStep(const ProgressStep&) = delete;
    ProgressStep& operator=(const ProgressStep&) = delete;
    void part(int done, int total) { ProgressReporter::instance().part(done, total); }
};

}  // namespace lumenfold::cli
