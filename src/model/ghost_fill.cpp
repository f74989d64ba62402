#include "model/ghost_fill.h"

#include <cstddef>

namespace lumenfold {

namespace {

// Fills the six ghosts of `lines` parallel lines. Line l starts (interior index 0) at
// base + l * lstep and steps by `stride` along the axis of n interior cells. Running the
// lines innermost keeps memory access contiguous for the y and z axes.
void extrapolate_lines(float* base, std::ptrdiff_t lstep, int lines, std::ptrdiff_t stride, int n) {
    auto cell = [&](int l, int i) -> float& { return base[l * lstep + i * stride]; };
    if (n >= 2) {
        for (int g = 1; g <= 3; ++g)  // lower: v(-g) = 2 v(-g+1) - v(-g+2)
            for (int l = 0; l < lines; ++l) cell(l, -g) = 2.0f * cell(l, -g + 1) - cell(l, -g + 2);
        for (int g = 0; g < 3; ++g)  // upper: v(n+g) = 2 v(n+g-1) - v(n+g-2)
            for (int l = 0; l < lines; ++l) cell(l, n + g) = 2.0f * cell(l, n + g - 1) - cell(l, n + g - 2);
    } else {
        for (int l = 0; l < lines; ++l) {
            float v = n == 1 ? cell(l, 0) : 0.0f;
            for (int g = 1; g <= 3; ++g) cell(l, -g) = v;
            for (int g = 0; g < 3; ++g) cell(l, n + g) = v;
        }
    }
}

}  // namespace

void fill_ghosts(PaddedArray2D& a) {
    if (!a.data) return;
    const std::ptrdiff_t row = a.nx + 6;
    // Along x: every interior row.
    for (int j = 0; j < a.ny; ++j) extrapolate_lines(a.data + a.index(0, j), 0, 1, 1, a.nx);
    // Along y: every column, x ghosts included.
    extrapolate_lines(a.data + a.index(-3, 0), 1, a.nx + 6, row, a.ny);
}

void fill_ghosts(PaddedArray3D& a) {
    if (!a.data) return;
    const std::ptrdiff_t rs = a.row_stride, ss = a.slice_stride;
    // Along x: every interior (j, k).
    for (int k = 0; k < a.nz; ++k)
        for (int j = 0; j < a.ny; ++j) extrapolate_lines(a.data + a.index(0, j, k), 0, 1, 1, a.nx);
    // Along y: every i (x ghosts included) and interior k.
    for (int k = 0; k < a.nz; ++k) extrapolate_lines(a.data + a.index(-3, 0, k), 1, a.nx + 6, rs, a.ny);
    // Along z: every i and j, x and y ghosts included; one "line set" per row j.
    for (int j = -3; j < a.ny + 3; ++j) extrapolate_lines(a.data + a.index(-3, j, 0), 1, a.nx + 6, ss, a.nz);
}

}  // namespace lumenfold
