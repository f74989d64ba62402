/*
 * Moves one row of a level function by an upwind step and repacks velocity tiles into the row
 * layout that step reads. Where AVX is present, vector kernels take the whole blocks and scalar
 * loops finish the rest.
 */
#include "levelset2d/evolve_rows.h"

namespace lumenfold::levelset2d_detail {

namespace {

void row_scalar(const EvolveRow& r, int from) {
    for (int i = from; i < r.nx; ++i) {
        const float u = r.u[i], v = r.v[i], c = r.cur[i];
        // At i = 0 and i = nx - 1 this can read cur[-1] and cur[nx], so both ghosts must be set
        // beforehand.
        const float ddx = u > 0 ? c - r.cur[i - 1] : r.cur[i + 1] - c;
        float p = c;
        p -= ddx * r.h * u / r.dx;
        const float ddy = v > 0 ? c - r.prev[i] : r.next[i] - c;
        p -= ddy * r.h * v / r.dy;
        r.phi[i] = p;
    }
}

#ifdef LUMENFOLD_EVOLVE_AVX
bool have_avx() {
    static const bool yes = __builtin_cpu_supports("avx");
    return yes;
}
#endif

}  // namespace

void gather_tile(const float* field_xy, long ny, int i0, int cols, int g0, int rows, float* xs, float* ys, int ld) {
    const long stride = 2 * ny;  // floats from node (i, j) to (i + 1, j)
    int c8 = 0, r4 = 0;
#ifdef LUMENFOLD_EVOLVE_AVX
    if (have_avx()) {
        // For cols = 21 and rows = 10, blocks cover 16 x 8; the loop below adds rows 8 and 9 there
        // and all rows of the last 5 columns.
        c8 = cols / 8 * 8;
        r4 = rows / 4 * 4;
        for (int c = 0; c < c8; c += 8)
            for (int r = 0; r < r4; r += 4)
                gather_8x4(field_xy + (long(i0) + c) * stride + 2 * (long(g0) + r), stride, xs + r * ld + c,
                           ys + r * ld + c, ld);
    }
#endif
    for (int c = 0; c < cols; ++c) {
        const float* src = field_xy + (long(i0) + c) * stride + 2 * long(g0);
        for (int r = (c < c8 ? r4 : 0); r < rows; ++r) {
            xs[r * ld + c] = src[2 * r];
            ys[r * ld + c] = src[2 * r + 1];
        }
    }
}

void evolve_row(const EvolveRow& r) {
    int done = 0;
#ifdef LUMENFOLD_EVOLVE_AVX
    if (have_avx()) done = row_avx(r);
#endif
    row_scalar(r, done);
}

}  // namespace lumenfold::levelset2d_detail
