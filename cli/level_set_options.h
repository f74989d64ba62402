// The options the level-set commands share: --cfl C, the CFL number of Evolve's stable
// sub-steps (default 0.9; 0 runs the single step as first described), and, on levelset3d,
// --barrier K, the barrier of Fast Tagging's flood in mesh spacings (default: automatic;
// 1 is the flood as first described); --flow, Evolve's flow.
#pragma once

#include "cli.h"

#include "levelset3d/fast_tagger3d.h"
#include "model/stable_step.h"

#include <cmath>
#include <string>

namespace lumenfold::cli {

inline float cfl_option(const Args& a) {
    const float c = a.number("--cfl", default_cfl);
    if (!(c >= 0 && c <= 1))
        throw UsageError("--cfl: expected a number from 0 to 1 (0 runs the single step as first described), got " +
                         a.value("--cfl"));
    return c;
}

// --flow convection|smooth: Evolve's flow (default convection); true for smooth. The
// smoothing flow has no single step as first described, so it refuses --cfl 0.
inline bool smooth_flow_option(const Args& a, float cfl) {
    const std::string flow = a.value_or("--flow", "convection");
    if (flow != "convection" && flow != "smooth")
        throw UsageError("--flow: expected convection or smooth, got '" + flow + "'");
    if (flow == "smooth" && !(cfl > 0))
        throw UsageError(
            "--flow smooth: the smoothing flow needs a CFL number above 0 (--cfl 0 is convection's "
            "single step as first described)");
    return flow == "smooth";
}

// --barrier K: a number from 1 to max_barrier, or "auto" (the default, returned as 0).
inline float barrier_option(const Args& a) {
    if (!a.has("--barrier") || a.value("--barrier") == "auto") return 0.0f;
    const float k = a.number("--barrier", 0.0f);
    if (!(k >= 1 && k <= max_barrier))
        throw UsageError("--barrier: expected auto or a number of spacings from 1 to " +
                         std::to_string(static_cast<int>(max_barrier)) + " (1 is the flood as first described), got " +
                         a.value("--barrier"));
    return k;
}

}  // namespace lumenfold::cli
