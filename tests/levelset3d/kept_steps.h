// The 3D steps with what they make kept in order, as the window's signal registry keeps
// it: a step's signals must outlive the later steps that read them.
#pragma once

#include "levelset3d/interpolation3d_steps.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumenfold::test3d {

struct Registry {
    std::vector<std::unique_ptr<SignalData>> signals;
    Interpolation3DSteps steps;

    // The signal a step made (kept here), or null when it made none.
    template <class T>
    T* keep(StepResult<std::unique_ptr<T>> made) {
        T* p = made.made.get();
        if (p) signals.push_back(std::move(made.made));
        return p;
    }
    // Line n as the Signals list shows it: "type  :  name".
    std::string line(std::size_t n) const {
        return std::string(signals[n]->type_tag().c_str()) + "  :  " + signals[n]->name.c_str();
    }
};

}  // namespace lumenfold::test3d
