// The error family of the core. Every error the layers below the window throw is a
// lumenfold::Error of one kind, and its message is meant for the user: it names the file,
// operation or field at fault and what is wrong with it. The panels turn any of them into
// their message (processors/run_step.h); the command line prints it after the command's name.
//
// - MeshError: a mesh or a function on it that cannot be used (axis sizes, intervals,
//   values or tags that do not match their mesh, meshes that differ between two steps).
// - FileError: a file that cannot be opened, read, written, or whose contents are not
//   what its format says (including bad numbers inside a points file).
// - ValueError: an argument out of its range or of the wrong kind (a picture size, a number
//   on the command line, a step given the wrong function). ParseError is the value error of
//   a formula that does not parse.
// - ResourceError: a limit of the machine or of an index type (too many points or zero
//   crossings for 32-bit indices, no OpenGL context, a picture that cannot be compressed).
// - Cancelled: a step stopped by its interrupter (model/work_context.h); its caller keeps
//   nothing of it.
#pragma once

#include <stdexcept>
#include <string>

namespace lumenfold {

enum class ErrorKind { mesh, file, value, resource, cancelled };

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    ErrorKind kind() const { return kind_; }

private:
    ErrorKind kind_;
};

struct MeshError : Error {
    explicit MeshError(const std::string& what) : Error(ErrorKind::mesh, what) {}
};
struct FileError : Error {
    explicit FileError(const std::string& what) : Error(ErrorKind::file, what) {}
};
struct ValueError : Error {
    explicit ValueError(const std::string& what) : Error(ErrorKind::value, what) {}
};
struct ParseError : ValueError {
    using ValueError::ValueError;
};
struct ResourceError : Error {
    explicit ResourceError(const std::string& what) : Error(ErrorKind::resource, what) {}
};

struct Cancelled : Error {
    Cancelled() : Error(ErrorKind::cancelled, "cancelled") {}
};

}  // namespace lumenfold
