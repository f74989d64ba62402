// The options the level-set commands share: --cfl C, the CFL number of Evolve's stable
// sub-steps (default 0.9; 0 runs the single step as first described), and, on levelset3d,
// --barrier K, the barrier of Fast Tagging's flood in mesh spacings (default: automatic;
// 1 is the flood as first described).
#pragma once

#include "cli.h"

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

}  // namespace lumenfold::cli
