// The header of a NumPy .npy file (versions 1, 2 and 3): the dtype text, the axis order
// and the shape, parsed without trusting any length in it. Readers of values (io/npy.h)
// and of point clouds (model/point_cloud.h) share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumenfold {

struct NpyHeader {
    std::string descr;                // as written, e.g. "<f4", ">f8", "|u1"
    bool fortran_order = false;       // true: the first axis varies fastest
    std::vector<std::int64_t> shape;  // at most 8 axes, product at most 2^40
    std::size_t data_offset = 0;      // where the array's bytes begin
};

// True when the bytes begin with the .npy magic.
bool has_npy_magic(const char* bytes, std::size_t size);

// Throws FileError naming `what` for a bad magic, an unknown version, a header that does
// not parse or is cut off, or a shape that is too large.
NpyHeader parse_npy_header(const char* bytes, std::size_t size, const std::string& what);

}  // namespace lumenfold
