// The typed errors of the core. Their messages are meant for the user: they name the
// file, operation or field at fault and what is wrong with it.
#pragma once

#include <stdexcept>
#include <string>

namespace lumenfold {

struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct MeshError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace lumenfold
