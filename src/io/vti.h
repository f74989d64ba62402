// VTK XML image data (.vti) for ParaView: origin and spacing from the mesh, point data in
// VTK's order (x fastest), raw appended binary. Scalars, or vectors of 2 or 3 components.
#pragma once

#include <cstdint>
#include <string>

namespace lumenfold {

struct VtiGrid {
    int nx = 1, ny = 1, nz = 1;
    float ox = 0, oy = 0, oz = 0;
    float sx = 1, sy = 1, sz = 1;
};

// `value(i, j, k, c)` gives component c of node (i, j, k). Throws FileError on write failure.
template <class F>
void write_vti(const std::string& path, const VtiGrid& g, int components, const std::string& name, F value);

void write_vti_raw(const std::string& path, const VtiGrid& g, int components, const std::string& name,
                   const float* xfastest);

}  // namespace lumenfold

#include <vector>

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
