// The small rules every zero-level extraction shares (the 2D and 3D reinitialisations and
// the scene's zero and level lines), written once so that they cannot drift apart.
#pragma once

#include "model/vec.h"

#include <cstddef>

namespace lumenfold {

// The factor an exact zero borrows from its neighbour.
constexpr float zero_nudge = 0.2f;

// Keeps the zero level off the nodes: every node exactly 0 becomes zero_nudge times its
// first non-zero neighbour among +x, +y, +z (those that exist), else stays 0. Each node
// reads only neighbours that come later in both the memory order and the x-outermost
// order, so they still hold their values from before the pass: any order gives the same
// result. v is node (0, 0, 0); node (i, j, k) at v[i + j * rs + k * ss]; for a 2D grid
// pass nz = 1. changed(offset, old) is told of every node changed, with its old value.
template <class Changed>
void nudge_zeros(float* v, int nx, int ny, int nz, std::ptrdiff_t rs, std::ptrdiff_t ss, Changed changed) {
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j) {
            float* row = v + j * rs + k * ss;
            for (int i = 0; i < nx; ++i) {
                if (row[i] != 0.0f) continue;
                float next;
                if (i < nx - 1 && (next = row[i + 1]) != 0.0f) {
                } else if (j < ny - 1 && (next = row[i + rs]) != 0.0f) {
                } else if (k < nz - 1 && (next = row[i + ss]) != 0.0f) {
                } else {
                    continue;
                }
                changed(row + i - v, row[i]);
                row[i] = zero_nudge * next;
            }
        }
}
inline void nudge_zeros(float* v, int nx, int ny, int nz, std::ptrdiff_t rs, std::ptrdiff_t ss) {
    nudge_zeros(v, nx, ny, nz, rs, ss, [](std::ptrdiff_t, float) {});
}

// The crossing of the edge from value a at ta to value b at tb, if any: when a * b < 0,
// at t = ta - a (tb - ta) / (b - a).
inline bool edge_crossing(float a, float b, float ta, float tb, float& t) {
    if (!(a * b < 0)) return false;
    t = ta - a * (tb - ta) / (b - a);
    return true;
}

// Marching squares of one cell with corner values a (x0, y0), b (x1, y0), c (x0, y1),
// d (x1, y1): the crossings of its bottom (a, b), left (a, c), right (b, d) and top (c, d)
// edges, in that order, into out; returns how many. Two make one segment; four (a saddle)
// or none make nothing.
inline int square_crossings(float a, float b, float c, float d, float x0, float x1, float y0, float y1, Vec2 out[4]) {
    int n = 0;
    float t;
    if (edge_crossing(a, b, x0, x1, t)) out[n++].set(t, y0);
    if (edge_crossing(a, c, y0, y1, t)) out[n++].set(x0, t);
    if (edge_crossing(b, d, y0, y1, t)) out[n++].set(x1, t);
    if (edge_crossing(c, d, x0, x1, t)) out[n++].set(t, y1);
    return n;
}

}  // namespace lumenfold
