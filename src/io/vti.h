// VTK XML image data (.vti) for ParaView: origin and spacing from the mesh, point data in
// VTK's order (x fastest), every array of a run in one file under its own name (Float32
// scalars or 3-component vectors, UInt8 tags), FieldData strings (the command line, the
// program's version), appended binary data compressed with zlib in VTK's own block
// layout (header_type UInt64: block count, block size, last block size, compressed sizes),
// or raw when compression is off.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lumenfold {

struct VtiGrid {
    int nx = 1, ny = 1, nz = 1;
    float ox = 0, oy = 0, oz = 0;
    float sx = 1, sy = 1, sz = 1;
};

struct VtiArray {
    std::string name;
    bool uint8 = false;                // UInt8 (tags); Float32 otherwise
    int components = 1;                // 1 or 3
    std::vector<unsigned char> bytes;  // nx*ny*nz*components items, x fastest, little-endian
    // Instead of `bytes`, an array made piece by piece from its owner's own layout, so it
    // is never held whole: fill(first, count, out) writes bytes [first, first + count) of
    // the same data to out; `size` is their number. Pieces are at most 4 MiB, in any order
    // and on several threads at once.
    std::function<void(std::size_t first, std::size_t count, unsigned char* out)> fill;
    std::size_t size = 0;
};

struct VtiOptions {
    bool compress = true;
    std::vector<std::pair<std::string, std::string>> field_data;  // name, text
};

// The options every .vti writer uses unless told otherwise; the command-line tool sets the
// command line, the version and --vti-raw here once, before any file is written.
VtiOptions& vti_defaults();

// Throws FileError when the file cannot be written; std::invalid_argument when an array's
// size does not fit the grid.
void write_vti_arrays(const std::string& path, const VtiGrid& g, const std::vector<VtiArray>& arrays,
                      const VtiOptions& options = vti_defaults());

// One Float32 array of 1, 2 (written as 3, z = 0) or 3 components, x fastest.
void write_vti_raw(const std::string& path, const VtiGrid& g, int components, const std::string& name,
                   const float* xfastest);

// `value(i, j, k, c)` gives component c of node (i, j, k).
template <class F>
void write_vti(const std::string& path, const VtiGrid& g, int components, const std::string& name, F value);

// Encodes bytes as VTK's zlib compressor does (header then blocks of `block` bytes).
std::string vti_zlib_blocks(const unsigned char* data, std::size_t size, std::size_t block = 1 << 15);

}  // namespace lumenfold

namespace lumenfold {
template <class F>
void write_vti(const std::string& path, const VtiGrid& g, int components, const std::string& name, F value) {
    std::vector<float> buf(static_cast<std::size_t>(g.nx) * g.ny * g.nz * components);
    std::size_t p = 0;
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i)
                for (int c = 0; c < components; ++c) buf[p++] = value(i, j, k, c);
    write_vti_raw(path, g, components, name, buf.data());
}
}  // namespace lumenfold
