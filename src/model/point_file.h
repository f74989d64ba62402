// Point files (.pts): a little-endian int32 count N, then N x (x, y, z) float32.
// Anything after the last point is ignored. Reading checks the count against the file
// size before anything is allocated, so a short or corrupt file leaves `out` untouched.
#pragma once

#include "model/vec.h"

#include <string>

namespace lumenfold {

// [out] out: exactly N points in file order (capacity N, count N); empty for N = 0.
// Throws FileError ("<path>: the file holds 2 of 3 points", "<path>: cannot open the file",
// "<path>: negative point count -5", ...) without changing `out`.
void read_point_file(const std::string& path, Vec3Array& out);

// Writes count points; throws FileError when the file cannot be written.
void write_point_file(const std::string& path, const Vec3* points, int count);

}  // namespace lumenfold
