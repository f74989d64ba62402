#include "levelset2d/evolve_rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LUMENFOLD_EVOLVE_AVX 1
#endif

namespace lumenfold::levelset2d_detail {

namespace {

void row_scalar(const EvolveRow& r, int from) {
    for (int i = from; i < r.nx; ++i) {
        const float u = r.u[i], v = r.v[i], c = r.cur[i];
        const float ddx = u > 0 ? c - r.cur[i - 1] : r.cur[i + 1] - c;
        float p = c;
        p -= ddx * r.h * u / r.dx;
        const float ddy = v > 0 ? c - r.prev[i] : r.next[i] - c;
        p -= ddy * r.h * v / r.dy;
        r.phi[i] = p;
    }
}

#ifdef LUMENFOLD_EVOLVE_AVX
// No FMA: each product and quotient is rounded on its own, as in the scalar loop.
__attribute__((target("avx"))) int row_avx(const EvolveRow& r) {
    const __m256 h = _mm256_set1_ps(r.h), dx = _mm256_set1_ps(r.dx), dy = _mm256_set1_ps(r.dy);
    const __m256 zero = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= r.nx; i += 8) {
        const __m256 c = _mm256_loadu_ps(r.cur + i);
        const __m256 u = _mm256_loadu_ps(r.u + i);
        const __m256 v = _mm256_loadu_ps(r.v + i);
        const __m256 back_x = _mm256_sub_ps(c, _mm256_loadu_ps(r.cur + i - 1));
        const __m256 fwd_x = _mm256_sub_ps(_mm256_loadu_ps(r.cur + i + 1), c);
        const __m256 ddx = _mm256_blendv_ps(fwd_x, back_x, _mm256_cmp_ps(u, zero, _CMP_GT_OQ));
        __m256 p = _mm256_sub_ps(c, _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(ddx, h), u), dx));
        const __m256 back_y = _mm256_sub_ps(c, _mm256_loadu_ps(r.prev + i));
        const __m256 fwd_y = _mm256_sub_ps(_mm256_loadu_ps(r.next + i), c);
        const __m256 ddy = _mm256_blendv_ps(fwd_y, back_y, _mm256_cmp_ps(v, zero, _CMP_GT_OQ));
        p = _mm256_sub_ps(p, _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(ddy, h), v), dy));
        _mm256_storeu_ps(r.phi + i, p);
    }
    return i;
}

// 8 columns x 4 rows: eight loads of four (x, y) pairs, an 8 x 8 transpose, eight stores.
__attribute__((target("avx"))) void gather_8x4(const float* src, long stride, float* xs, float* ys, int ld) {
    __m256 r0 = _mm256_loadu_ps(src), r1 = _mm256_loadu_ps(src + stride), r2 = _mm256_loadu_ps(src + 2 * stride),
           r3 = _mm256_loadu_ps(src + 3 * stride), r4 = _mm256_loadu_ps(src + 4 * stride),
           r5 = _mm256_loadu_ps(src + 5 * stride), r6 = _mm256_loadu_ps(src + 6 * stride),
           r7 = _mm256_loadu_ps(src + 7 * stride);
    __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1), t2 = _mm256_unpacklo_ps(r2, r3),
           t3 = _mm256_unpackhi_ps(r2, r3), t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5),
           t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
    __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE),
           s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE),
           s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE),
           s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    // Column c of the 8 x 8 block: c = 2r holds x of row r, c = 2r + 1 its y.
    _mm256_storeu_ps(xs, _mm256_permute2f128_ps(s0, s4, 0x20));
    _mm256_storeu_ps(ys, _mm256_permute2f128_ps(s1, s5, 0x20));
    _mm256_storeu_ps(xs + ld, _mm256_permute2f128_ps(s2, s6, 0x20));
    _mm256_storeu_ps(ys + ld, _mm256_permute2f128_ps(s3, s7, 0x20));
    _mm256_storeu_ps(xs + 2 * ld, _mm256_permute2f128_ps(s0, s4, 0x31));
    _mm256_storeu_ps(ys + 2 * ld, _mm256_permute2f128_ps(s1, s5, 0x31));
    _mm256_storeu_ps(xs + 3 * ld, _mm256_permute2f128_ps(s2, s6, 0x31));
    _mm256_storeu_ps(ys + 3 * ld, _mm256_permute2f128_ps(s3, s7, 0x31));
}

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
