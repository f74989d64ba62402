// The output files of a command: checked before any work is done (the same file given
// twice is a usage error, a folder or a device a file error), then written and published
// together by OutputSet once every step has succeeded.
#pragma once

#include "cli.h"
#include "io/output_set.h"

#include <string>
#include <vector>

namespace lumenfold::cli {

// Paths left empty (options not given) and "-" (standard output) are skipped.
inline void check_outputs(const std::vector<std::string>& paths) {
    std::vector<std::string> given;
    for (const std::string& p : paths)
        if (!p.empty() && !is_stdout(p)) given.push_back(p);
    try {
        OutputSet::check(given);
    } catch (const SameOutputError& e) {
        throw UsageError(e.what());
    }
}

}  // namespace lumenfold::cli
