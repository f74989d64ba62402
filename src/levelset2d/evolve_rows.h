// The row kernel of the upwind step (level_function.h, evolve): one row of nodes from the
// values before the step. Internal to the 2D level-set layer.
//
// Method: first-order upwind differences (Osher and Sethian, J. Comput. Phys. 79, 1988).
#pragma once

namespace lumenfold::levelset2d_detail {

struct EvolveRow {
    const float* prev;  // old row j-1 (or its ghost), nx values
    const float* cur;   // old row j, nx values, with cur[-1] and cur[nx] holding the x ghosts
    const float* next;  // old row j+1 (or its ghost), nx values
    const float* u;     // velocity x of row j, nx values
    const float* v;     // velocity y of row j, nx values
    float* phi;         // row j of the level function, written
    int nx;
    float h, dx, dy;
};

// phi[i] = (cur[i] - Dx * h * u / dx) - Dy * h * v / dy, with the upwind differences of
// the step. Uses AVX when the processor has it; every lane computes exactly the scalar
// sequence of float operations, so the results are the same bit for bit.
void evolve_row(const EvolveRow& r);

// Gathers the vectors of nodes (i0 + c, g0 + r), c < cols, r < rows, from a field stored
// (i, j) at i*ny + j into x-fastest rows: xs[r*ld + c] = x, ys[r*ld + c] = y. Copies only.
// The AVX halves (evolve_rows_avx.cpp): row_avx does the first multiple of 8 nodes and
// returns how many; gather_8x4 moves 8 columns x 4 rows.
int row_avx(const EvolveRow& r);
void gather_8x4(const float* src, long stride, float* xs, float* ys, int ld);

void gather_tile(const float* field_xy, long ny, int i0, int cols, int g0, int rows, float* xs, float* ys, int ld);

}  // namespace lumenfold::levelset2d_detail
