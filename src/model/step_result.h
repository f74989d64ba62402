// What one step of a panel hands back, the same for every panel and command: the signals
// it made, owned until the caller gives them to its registry (the window's SignalRegistry,
// a command's locals), how long the computation took, and a note for the user. A step
// that changes its input in place makes nothing (InPlace) and still reports its time.
//
// The steps are "Generate Data" (expr/generate.h), the 2D steps
// (levelset2d/interpolation_steps.h) and the 3D steps (levelset3d/interpolation3d_steps.h);
// the panels (src/processors) and the commands (cli/cmd_*.cpp) call the same ones in the
// same order, so a sequence cannot differ between the window and the command line.
#pragma once

#include <chrono>
#include <string>
#include <utility>

namespace lumenfold {

// How long a step's computation took, measured with a steady clock around the
// computation alone (not the checks before it nor the caller's drawing), in whole
// milliseconds, saturated to the int range.
struct StepTiming {
    int milliseconds = 0;
};

// The result of a step that changes its input in place.
struct InPlace {
    bool changed = false;  // false: the step had nothing to work on and did nothing
    int substeps = 0;      // the stable sub-steps an Evolve step took (model/stable_step.h); 0 elsewhere
};

template <class Made>
struct StepResult {
    Made made{};        // the new signals, owned here (nullptr: the step did nothing)
    StepTiming timing;  // the computation's time
    std::string note;   // what the user should hear even though the step succeeded, or empty
};

// A steady clock started at construction; elapsed() is the time since, as a StepTiming.
class StepClock {
public:
    StepClock() : start_(std::chrono::steady_clock::now()) {}
    StepTiming elapsed() const {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
        return {ms > 2147483647 ? 2147483647 : static_cast<int>(ms)};
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// Runs compute() and returns what it made with its time.
template <class Compute>
auto timed_step(Compute&& compute) -> StepResult<decltype(compute())> {
    StepClock clock;
    StepResult<decltype(compute())> r{std::forward<Compute>(compute)(), {}, {}};
    r.timing = clock.elapsed();
    return r;
}

}  // namespace lumenfold
