// The AVX kernels of the upwind step. This file alone is compiled with -mavx; the
// callers in evolve_rows.cpp run them only on processors that have AVX.
#include "levelset2d/evolve_rows.h"

#include <immintrin.h>

namespace lumenfold::levelset2d_detail {

namespace {
// mask ? a : b, lane by lane, for masks of all-ones or all-zero lanes (compare results).
inline __m256 select(__m256 mask, __m256 a, __m256 b) {
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}
}  // namespace

// No FMA: each product and quotient is rounded on its own, as in the scalar loop.
int row_avx(const EvolveRow& r) {
    const __m256 h = _mm256_set1_ps(r.h), dx = _mm256_set1_ps(r.dx), dy = _mm256_set1_ps(r.dy);
    const __m256 zero = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= r.nx; i += 8) {
        const __m256 c = _mm256_loadu_ps(r.cur + i);
        const __m256 u = _mm256_loadu_ps(r.u + i);
        const __m256 v = _mm256_loadu_ps(r.v + i);
        const __m256 back_x = _mm256_sub_ps(c, _mm256_loadu_ps(r.cur + i - 1));
        const __m256 fwd_x = _mm256_sub_ps(_mm256_loadu_ps(r.cur + i + 1), c);
        const __m256 ddx = select(_mm256_cmp_ps(u, zero, _CMP_GT_OQ), back_x, fwd_x);
        __m256 p = _mm256_sub_ps(c, _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(ddx, h), u), dx));
        const __m256 back_y = _mm256_sub_ps(c, _mm256_loadu_ps(r.prev + i));
        const __m256 fwd_y = _mm256_sub_ps(_mm256_loadu_ps(r.next + i), c);
        const __m256 ddy = select(_mm256_cmp_ps(v, zero, _CMP_GT_OQ), back_y, fwd_y);
        p = _mm256_sub_ps(p, _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(ddy, h), v), dy));
        _mm256_storeu_ps(r.phi + i, p);
    }
    return i;
}

// 8 columns x 4 rows: eight loads of four (x, y) pairs, an 8 x 8 transpose, eight stores.
void gather_8x4(const float* src, long stride, float* xs, float* ys, int ld) {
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

}  // namespace lumenfold::levelset2d_detail
