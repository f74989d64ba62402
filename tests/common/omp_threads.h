// Sets or clears OMP_NUM_THREADS for one scope, putting the old value back at its end.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace lumenfold::testing {

class OmpThreads {
public:
    explicit OmpThreads(const char* value) {
        if (const char* old = std::getenv("OMP_NUM_THREADS")) old_ = old;
        if (value) setenv("OMP_NUM_THREADS", value, 1);
        else unsetenv("OMP_NUM_THREADS");
    }
    ~OmpThreads() {
        if (old_) setenv("OMP_NUM_THREADS", old_->c_str(), 1);
        else unsetenv("OMP_NUM_THREADS");
    }
    OmpThreads(const OmpThreads&) = delete;
    OmpThreads& operator=(const OmpThreads&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace lumenfold::testing
