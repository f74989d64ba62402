#include "expr/program.h"

#include "expr/ops.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <unordered_map>

namespace lumenfold {

namespace {

bool is_operation(const ExprNode* n) {
    return n->kind == KIND_ADD || n->kind == KIND_MUL || n->kind == KIND_FUNC1 || n->kind == KIND_FUNC2;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

struct Program::Compiler {
    Program& p;
    std::vector<float> constants;  // one value per constant slot
    int max_temp = 0;              // temps in use at the peak

    struct Info {
        bool variable;  // the subtree reads x, y or z
        bool reads_x;
        int need;  // temps it needs (Sethi-Ullman numbering); 0 for leaves and constants
    };
    std::unordered_map<const ExprNode*, Info> info;

    Info analyse(const ExprNode* n) {
        Info r{false, false, 0};
        if (n->kind == KIND_X || n->kind == KIND_Y || n->kind == KIND_Z) {
            r.variable = true;
            r.reads_x = n->kind == KIND_X;
        } else if (is_operation(n)) {
            Info l = analyse(n->left);
            Info rr = n->right ? analyse(n->right) : Info{false, false, 0};
            r.variable = l.variable || rr.variable;
            r.reads_x = l.reads_x || rr.reads_x;
            if (r.variable) {
                if (n->kind == KIND_FUNC1) r.need = std::max(1, l.need);
                else r.need = std::max(1, l.need == rr.need ? l.need + 1 : std::max(l.need, rr.need));
            }
        }
        info[n] = r;
        return r;
    }
    bool has_variable(const ExprNode* n) const { return info.at(n).variable; }
    int need(const ExprNode* n) const { return info.at(n).need; }

    // A variable-free subtree, folded with the evaluator's own walk so that the constant
    // is exactly the value evaluate would compute.
    int constant_slot(float v) {
        for (std::size_t c = 0; c < constants.size(); ++c)
            if (same_bits(constants[c], v)) return kFirstConstant + static_cast<int>(c);
        constants.push_back(v);
        return kFirstConstant + static_cast<int>(constants.size()) - 1;
    }

    // Emits n with temps numbered from `base` up; returns its slot. Temps are numbered
    // relative to the first temp slot and fixed up once the constants are known.
    int emit(const ExprNode* n, int base) {
        if (!has_variable(n)) return constant_slot(fold(n));
        switch (n->kind) {
            case KIND_X: return 0;
            case KIND_Y: return 1;
            case KIND_Z: return 2;
            default: break;
        }
        assert(is_operation(n));
        int a, b = 0;
        if (n->kind == KIND_FUNC1) {
            a = emit(n->left, base);
        } else if (need(n->left) >= need(n->right)) {
            a = emit(n->left, base);
            b = emit(n->right, is_temp(a) ? base + 1 : base);
        } else {
            b = emit(n->right, base);
            a = emit(n->left, is_temp(b) ? base + 1 : base);
        }
        int dst = temp(base);
        max_temp = std::max(max_temp, base + 1);
        std::int8_t power = 0;
        if (n->code == OpCode::OP_POW && !has_variable(n->right)) {
            const float k = fold(n->right);  // the value in slot b
            if (k == std::trunc(k) && k != 0 && std::fabs(k) <= 8) power = static_cast<std::int8_t>(k);
        }
        p.code_.push_back(Instruction{n->code, info.at(n).reads_x, dst, a, b, power});
        return dst;
    }

    // Temps are encoded as -2 - index until the constants are laid out.
    static int temp(int index) { return -2 - index; }
    static bool is_temp(int slot) { return slot <= -2; }

    static float fold(const ExprNode* n) {
        switch (n->kind) {
            case KIND_ADD:
            case KIND_MUL:
            case KIND_FUNC2: {
                float a = fold(n->left);
                float b = fold(n->right);
                return n->op(&a, &b);
            }
            case KIND_FUNC1: {
                float a = fold(n->left);
                float b = 0;
                return n->op(&a, &b);
            }
            default: return n->value;
        }
    }
};

Program::Program(const Expression& e, Kernels kernels) : Program(e.root(), kernels) {}

Program::Program(const ExprNode* root, Kernels kernels) {
    assert(root);
    kernels_ = kernels == Kernels::best ? (supports(Kernels::avx2_fma) ? Kernels::avx2_fma
                                           : supports(Kernels::avx2)   ? Kernels::avx2
                                                                       : Kernels::portable)
               : supports(kernels)      ? kernels
                                        : Kernels::portable;
    Compiler c{*this, {}, 0, {}};
    c.analyse(root);
    int result = c.emit(root, 0);
    first_temp_ = kFirstConstant + static_cast<int>(c.constants.size());
    temps_ = c.max_temp;
    auto fix = [&](std::int32_t& s) {
        if (Compiler::is_temp(s)) s = first_temp_ + (-2 - s);
    };
    for (Instruction& in : code_) {
        fix(in.dst);
        fix(in.a);
        fix(in.b);
    }
    if (Compiler::is_temp(result)) result = first_temp_ + (-2 - result);
    result_ = result;
    // The last instruction computes the root: let it write straight into the output.
    if (!code_.empty()) {
        assert(code_.back().dst == result_);
        code_.back().dst = kOut;
    }
    constants_.resize(c.constants.size() * kBlock);
    for (std::size_t k = 0; k < c.constants.size(); ++k)
        std::fill(constants_.begin() + static_cast<std::ptrdiff_t>(k * kBlock),
                  constants_.begin() + static_cast<std::ptrdiff_t>((k + 1) * kBlock), c.constants[k]);
}

namespace {

template <class F>
inline void unary(float* d, const float* a, int n, F f) {
    for (int t = 0; t < n; ++t) d[t] = f(a[t]);
}
template <class F>
inline void binary(float* d, const float* a, const float* b, int n, F f) {
    for (int t = 0; t < n; ++t) d[t] = f(a[t], b[t]);
}

// Block kernels that give the bits of ops.h by a shorter road.
//
// Sums, differences, products and quotients of two floats computed in double and rounded
// once to float equal the float operation itself: double carries more than 2 * 24 + 2
// bits, so the double rounding is innocuous (the same holds for the square root). NaN
// operands keep their payloads through float -> double -> float, so the float forms below
// with the same first-NaN rule return the same bits, four lanes at a time.
inline float fadd(float a, float b) { return a + ops::first_nan(a, b); }
inline float fsub(float a, float b) { return a - ops::first_nan(a, b); }
inline float fmul(float a, float b) { return a * ops::first_nan(a, b); }
inline float fdiv(float a, float b) { return (a == 0.0f || a != a) ? 0.0f : a / b; }

#if defined(__GNUC__)
// The same float forms on eight lanes at once (each lane rounds as the scalar form does),
// and the loops that apply them: eight values are loaded before any is stored, since d
// may be a or b itself; the last few go one by one.
using f8 = float __attribute__((vector_size(32)));
// (by reference: a vector of 32 bytes by value would change the calling convention
// between the builds for the two processors)
inline void vadd(f8& r, const f8& a, const f8& b) { r = a + (a != a ? a : b); }
inline void vsub(f8& r, const f8& a, const f8& b) { r = a - (a != a ? a : b); }
inline void vmul(f8& r, const f8& a, const f8& b) { r = a * (a != a ? a : b); }
inline void vdiv(f8& r, const f8& a, const f8& b) { r = ((a == 0.0f) | (a != a)) ? f8{} : a / b; }
inline void vmax(f8& r, const f8& a, const f8& b) { r = a > b ? a : b; }
inline void vmin(f8& r, const f8& a, const f8& b) { r = a > b ? b : a; }
inline void vabs(f8& r, const f8& a) { r = a > 0.0f ? a : -a; }
inline void vheavi(f8& r, const f8& a) { r = a > 0.0f ? f8{} + 1.0f : f8{}; }

template <class V, class F>
__attribute__((always_inline)) inline void unary8(float* d, const float* a, int n, V v, F f) {
    int t = 0;
    for (; t + 8 <= n; t += 8) {
        f8 va, r;
        std::memcpy(&va, a + t, sizeof va);
        v(r, va);
        std::memcpy(d + t, &r, sizeof r);
    }
    for (; t < n; ++t) d[t] = f(a[t]);
}
template <class V, class F>
__attribute__((always_inline)) inline void binary8(float* d, const float* a, const float* b, int n, V v, F f) {
    int t = 0;
    for (; t + 8 <= n; t += 8) {
        f8 va, vb, r;
        std::memcpy(&va, a + t, sizeof va);
        std::memcpy(&vb, b + t, sizeof vb);
        v(r, va, vb);
        std::memcpy(d + t, &r, sizeof r);
    }
    for (; t < n; ++t) d[t] = f(a[t], b[t]);
}
#define LUMENFOLD_UNARY(V, F) unary8(d, a, n, V, F)
#define LUMENFOLD_BINARY(V, F) binary8(d, a, in(ins.b), n, V, F)
#else
#define LUMENFOLD_UNARY(V, F) unary(d, a, n, F)
#define LUMENFOLD_BINARY(V, F) binary(d, a, in(ins.b), n, F)
#endif

void block_sqrt(float* d, const float* a, int n) {
#if defined(__SSE2__)
    int t = 0;
    for (; t + 4 <= n; t += 4) _mm_storeu_ps(d + t, _mm_sqrt_ps(_mm_loadu_ps(a + t)));
    for (; t < n; ++t) d[t] = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(a[t])));
#else
    unary(d, a, n, ops::sqrt);
#endif
}

#if defined(__GNUC__)
// sin and cos of four floats at once, in double: a Cody-Waite reduction by pi/2 in three
// 33-bit parts (every product k * part is exact for |x| <= 2^19), Taylor polynomials on
// |r| <= pi/4 (truncation below 2^-44), then a proof lane by lane that the float rounding
// of the result is the float rounding of the library's value: the interval of relative
// half-width 2^-40 around it, which holds both the true value and the library's (each
// far closer), must round to a single float. Lanes that fail the proof (|x| > 2^19, NaNs,
// infinities, values too close to a rounding boundary) are done with ops.h itself.
using f4 = float __attribute__((vector_size(16)));
using d4 = double __attribute__((vector_size(32)));
using i4 = std::int64_t __attribute__((vector_size(32)));
using m4 = std::int32_t __attribute__((vector_size(16)));

template <bool cosine>
__attribute__((always_inline)) inline m4 sincos4(f4 a, f4& out) {
    constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
    constexpr double kShift = 0x1.8p52;  // adding it rounds to an integer kept in the low bits
    constexpr double kPio2a = 0x1.921fb544p+0, kPio2b = 0x1.0b4611a6p-34, kPio2c = 0x1.3198a2ep-69;
    constexpr double kLargest = 0x1p19, kMargin = 0x1p-40;
    const d4 x = __builtin_convertvector(a, d4);
    const d4 ax = __builtin_bit_cast(d4, __builtin_bit_cast(i4, x) & 0x7fffffffffffffffLL);
    const d4 t = x * kTwoOverPi + kShift;
    const d4 k = t - kShift;
    const i4 q = (__builtin_bit_cast(i4, t) + (cosine ? 1 : 0)) & 3;
    const d4 r = ((x - k * kPio2a) - k * kPio2b) - k * kPio2c;
    const d4 z = r * r;
    // r * (1 + ...) rather than r + r^3 * (...): keeps the sign of a zero. On |r| <= pi/4
    // the first term left out is below 2^-44 of the value for sin (r^15 / 15!) and below
    // 2^-48 for cos (r^16 / 16!), far inside the 2^-40 of the proof below.
    const d4 s = r * (1.0 + z * (-1.0 / 6 +
                                 z * (1.0 / 120 +
                                      z * (-1.0 / 5040 +
                                           z * (1.0 / 362880 + z * (-1.0 / 39916800 + z * (1.0 / 6227020800.0)))))));
    const d4 c =
        1.0 +
        z * (-1.0 / 2 +
             z * (1.0 / 24 +
                  z * (-1.0 / 720 +
                       z * (1.0 / 40320 +
                            z * (-1.0 / 3628800 + z * (1.0 / 479001600.0 + z * (-1.0 / 87178291200.0)))))));
    const i4 odd = -(q & 1);
    const d4 v = __builtin_bit_cast(
        d4, ((__builtin_bit_cast(i4, c) & odd) | (__builtin_bit_cast(i4, s) & ~odd)) ^ ((q & 2) << 62));
    const d4 av = __builtin_bit_cast(d4, __builtin_bit_cast(i4, v) & 0x7fffffffffffffffLL);
    const f4 lo = __builtin_convertvector(v - av * kMargin, f4);
    const f4 hi = __builtin_convertvector(v + av * kMargin, f4);
    out = __builtin_convertvector(v, f4);
    return (lo == hi) & __builtin_convertvector(ax <= kLargest, m4);
}

template <bool cosine>
__attribute__((always_inline)) inline void sincos_loop(float* d, const float* a, int n) {
    auto exact = [](float v) { return cosine ? ops::cos(v) : ops::sin(v); };
    int t = 0;
    for (; t + 4 <= n; t += 4) {
        f4 in, res;
        std::memcpy(&in, a + t, sizeof in);
        const m4 ok = sincos4<cosine>(in, res);
        std::memcpy(d + t, &res, sizeof res);
        for (int l = 0; l < 4; ++l)
            if (!ok[l]) d[t + l] = exact(in[l]);  // d may be a itself
    }
    if (t < n) {
        float in[4] = {0, 0, 0, 0}, res[4];
        std::memcpy(in, a + t, static_cast<std::size_t>(n - t) * sizeof(float));
        f4 vin, vres;
        std::memcpy(&vin, in, sizeof vin);
        const m4 ok = sincos4<cosine>(vin, vres);
        std::memcpy(res, &vres, sizeof res);
        for (int l = 0; t + l < n; ++l) d[t + l] = ok[l] ? res[l] : exact(in[l]);
    }
}

// The same loop compiled for 256-bit registers where the processor has them (the bits
// do not depend on it: no fused operations, and each lane is proved or redone).
#if defined(__x86_64__)
template <bool cosine>
__attribute__((target("avx2"))) void sincos_avx2(float* d, const float* a, int n) {
    sincos_loop<cosine>(d, a, n);
}
#endif

// exp of four floats at once, in double, proved lane by lane as sin and cos are: x = k ln 2
// + r with k the nearest integer to x / ln 2 and ln 2 in two parts (the first of 32 bits,
// so k * part is exact), Taylor polynomial to r^11 on |r| <= ln(2) / 2 (the first term
// left out is below 2^-47 of the value), times 2^k put into the exponent bits. Lanes with
// |x| > 80 (results near the ends of the float range), NaNs and values too close to a
// rounding boundary are done with ops.h itself.
__attribute__((always_inline)) inline m4 exp4(f4 a, f4& out) {
    constexpr double kLog2e = 0x1.71547652b82fep0, kShift = 0x1.8p52;
    constexpr double kLn2a = 0x1.62e42fee00000p-1, kLn2b = 0x1.a39ef35793c76p-33;
    constexpr double kLargest = 80.0, kMargin = 0x1p-40;
    const d4 x = __builtin_convertvector(a, d4);
    const d4 ax = __builtin_bit_cast(d4, __builtin_bit_cast(i4, x) & 0x7fffffffffffffffLL);
    const m4 in_range = __builtin_convertvector(ax <= kLargest, m4);
    // out-of-range lanes (and NaNs) are redone: compute them on 0 so nothing overflows
    const d4 xs = __builtin_bit_cast(d4, __builtin_bit_cast(i4, x) & (ax <= kLargest));
    const d4 t = xs * kLog2e + kShift;
    const d4 k = t - kShift;
    const i4 ki = (__builtin_bit_cast(i4, t) - __builtin_bit_cast(i4, d4{} + kShift));
    const d4 r = (xs - k * kLn2a) - k * kLn2b;
    const d4 p =
        1.0 +
        r * (1.0 +
             r * (1.0 / 2 +
                  r * (1.0 / 6 +
                       r * (1.0 / 24 +
                            r * (1.0 / 120 +
                                 r * (1.0 / 720 +
                                      r * (1.0 / 5040 +
                                           r * (1.0 / 40320 +
                                                r * (1.0 / 362880 +
                                                     r * (1.0 / 3628800 + r * (1.0 / 39916800.0)))))))))));
    const d4 scale = __builtin_bit_cast(d4, (ki + 1023) << 52);
    const d4 v = p * scale;
    const f4 lo = __builtin_convertvector(v - v * kMargin, f4);
    const f4 hi = __builtin_convertvector(v + v * kMargin, f4);
    out = __builtin_convertvector(v, f4);
    return (lo == hi) & in_range;
}

__attribute__((always_inline)) inline void exp_loop(float* d, const float* a, int n) {
    int t = 0;
    for (; t + 4 <= n; t += 4) {
        f4 in, res;
        std::memcpy(&in, a + t, sizeof in);
        const m4 ok = exp4(in, res);
        std::memcpy(d + t, &res, sizeof res);
        for (int l = 0; l < 4; ++l)
            if (!ok[l]) d[t + l] = ops::exp(in[l]);  // d may be a itself
    }
    for (; t < n; ++t) d[t] = ops::exp(a[t]);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void exp_avx2(float* d, const float* a, int n) { exp_loop(d, a, n); }
#endif

// a^k for a constant integer k with 1 <= |k| <= 8 (b holds k), four floats at once:
// |k| - 1 products in double, then the reciprocal when k < 0, proved lane by lane as sin
// and cos are. Each product rounds with a relative error of at most 2^-53 (a float's
// square is exact), so the value is within 8 * 2^-53 of a^k: far inside the 2^-40 of the
// proof. |a|^8 <= 2^1024 (1 - 2^-24)^8 stays finite in double; powers that fall below
// 2^-1022 there are far below float's smallest half-step 2^-150 and round to zero, as the
// true value does, and their reciprocals, above 2^1022, to infinity, as it does. NaNs,
// infinities and the reciprocals of zero give no proof and are done with ops.h itself.
template <int kFixed>
__attribute__((always_inline)) inline m4 ipow4(f4 a, int k_any, f4& out) {
    constexpr double kMargin = 0x1p-40;
    const int k = kFixed ? kFixed : k_any;
    const d4 x = __builtin_convertvector(a, d4);
    d4 v = x;
    for (int i = 1; i < (k < 0 ? -k : k); ++i) v = v * x;
    if (k < 0) v = 1.0 / v;
    const d4 av = __builtin_bit_cast(d4, __builtin_bit_cast(i4, v) & 0x7fffffffffffffffLL);
    const f4 lo = __builtin_convertvector(v - av * kMargin, f4);
    const f4 hi = __builtin_convertvector(v + av * kMargin, f4);
    out = __builtin_convertvector(v, f4);
    return lo == hi;
}

// kFixed: the power when known at compile time (squares, the common case), else 0.
template <int kFixed>
__attribute__((always_inline)) inline void ipow_loop(float* d, const float* a, const float* b, int n, int k) {
    int t = 0;
    for (; t + 4 <= n; t += 4) {
        f4 in, res;
        std::memcpy(&in, a + t, sizeof in);
        const m4 ok = ipow4<kFixed>(in, k, res);
        std::memcpy(d + t, &res, sizeof res);
        for (int l = 0; l < 4; ++l)
            if (!ok[l]) d[t + l] = ops::pow(in[l], b[t + l]);  // d may be a itself
    }
    for (; t < n; ++t) d[t] = ops::pow(a[t], b[t]);
}

#if defined(__x86_64__)
// a^2 as the float product a * a, eight at a time: the exact square of a float is a
// double, so the library's pow, within an ulp of it, returns it exactly, and its float
// rounding is the product's own (overflow to infinity and subnormal results included).
// NaNs keep the library's result.
__attribute__((target("avx2"))) void square_avx2(float* d, const float* a, const float* b, int n) {
    int t = 0;
    for (; t + 8 <= n; t += 8) {
        const __m256 v = _mm256_loadu_ps(a + t);
        _mm256_storeu_ps(d + t, _mm256_mul_ps(v, v));
        const int nans = _mm256_movemask_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q));
        if (nans != 0) [[unlikely]] {
            alignas(32) float x[8];
            _mm256_store_ps(x, v);  // d may be a itself
            for (int l = 0; l < 8; ++l)
                if (nans >> l & 1) d[t + l] = ops::pow(x[l], b[t + l]);
        }
    }
    for (; t < n; ++t) d[t] = a[t] != a[t] ? ops::pow(a[t], b[t]) : a[t] * a[t];
}

__attribute__((target("avx2"))) void ipow_avx2(float* d, const float* a, const float* b, int n, int k) {
    if (k == 2) return square_avx2(d, a, b, n);
    ipow_loop<0>(d, a, b, n, k);
}
#endif
#endif  // __GNUC__

#if defined(__GNUC__) && defined(__x86_64__)
#define LUMENFOLD_FUSED_KERNELS 1
// The processor's features, asked once (the model data is filled in first: these may be
// read from other static initialisers).
bool cpu_has(const char* feature) {
    __builtin_cpu_init();
    if (std::strcmp(feature, "fma") == 0) return __builtin_cpu_supports("fma");
    return __builtin_cpu_supports("avx2");
}
const bool kHaveAvx2 = cpu_has("avx2");
const bool kHaveFma = cpu_has("fma");

// The same proofs with fused multiply-adds and several independent chains per step.
//
// Each kernel computes its function in double, v, with a relative error below 2^-42
// against the true value (the bound of each is derived beside it), and keeps a lane only
// when v - |v| 2^-40 and v + |v| 2^-40 round to the same float. The library's double is
// within 2^-52 of the true value, so both it and the true value lie in that interval:
// its float rounding is then the lane's, as rounding is monotonic. Other lanes (and the
// inputs each kernel leaves out) are redone with ops.h. A fused multiply-add rounds once
// where a product and a sum round twice, so every bound below holds for it as well.
//
// A step takes 4 * kChains floats as kChains chains of four lanes, written stage by
// stage, so that the chains sit side by side in the instruction stream: one chain's
// polynomial is a string of dependent operations, and a processor whose scheduler holds
// about one chain would otherwise wait on each of them in turn.
namespace fused {

#define LUMENFOLD_FUSED_INLINE __attribute__((target("avx2,fma"), always_inline)) inline
#define LUMENFOLD_EACH _Pragma("GCC unroll 8") for (int c = 0; c < C; ++c)

constexpr double kMargin = 0x1p-40;

LUMENFOLD_FUSED_INLINE __m256d set(double v) { return _mm256_set1_pd(v); }
LUMENFOLD_FUSED_INLINE __m256d abs(__m256d v) { return _mm256_andnot_pd(set(-0.0), v); }
LUMENFOLD_FUSED_INLINE __m128 abs(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

// The float rounding of v, and the lanes whose interval v -+ |v| 2^-40 rounds to it alone.
LUMENFOLD_FUSED_INLINE __m128 proved(__m256d v, __m128& out) {
    const __m256d w = _mm256_mul_pd(abs(v), set(kMargin));
    out = _mm256_cvtpd_ps(v);
    return _mm_cmp_ps(_mm256_cvtpd_ps(_mm256_sub_pd(v, w)), _mm256_cvtpd_ps(_mm256_add_pd(v, w)), _CMP_EQ_OQ);
}

// The polynomial with coefficients c[0] (highest) .. c[N - 1] at u, by Horner's rule.
template <int C, std::size_t N>
LUMENFOLD_FUSED_INLINE void horner(const double (&coef)[N], const __m256d (&u)[C], __m256d (&p)[C]) {
    LUMENFOLD_EACH p[c] = _mm256_fmadd_pd(set(coef[0]), u[c], set(coef[1]));
    _Pragma("GCC unroll 16") for (std::size_t i = 2; i < N; ++i) {
        LUMENFOLD_EACH p[c] = _mm256_fmadd_pd(p[c], u[c], set(coef[i]));
    }
}

// exp: x = k ln 2 + r with k the nearest integer to x / ln 2, |r| <= ln(2) / 2 + 2^-40.
// ln 2 in two parts, the first of 32 bits: k * kLn2a is exact (|k| <= 150) and so is
// x - k * kLn2a (Sterbenz); the second step rounds once (2^-53 of |r|, so 2^-54 of the
// value) and ln 2 - kLn2a - kLn2b is below 2^-86, times |k| <= 2^8. Taylor polynomial to
// r^11: the terms left out, about r^12 / 12!, stay below 2^-46.6 of e^r, and Horner's
// rule with all coefficients and terms positive or alternating small adds below 2^-50.
// The product by 2^k, put into the exponent bits, is exact (2^k stays a normal double).
// In all below 2^-46. The float rounding of the result is monotonic down to subnormals
// and up to infinity, so the proof holds over the whole float range: x below -104 is
// taken as -104, since e^-104 < 2^-150 rounds to +0 as every smaller value does, and x
// above 89 as 89, since e^89 rounds to +infinity as every larger value does. NaNs are
// redone, computed on 0.
// e^x of doubles, the road above; x within [-104, 89] (here, or |x| <= 32 for powers).
template <int C>
LUMENFOLD_FUSED_INLINE void exp_of(const __m256d (&x)[C], __m256d (&v)[C]) {
    constexpr double kLog2e = 0x1.71547652b82fep0, kShift = 0x1.8p52;
    constexpr double kLn2a = 0x1.62e42fee00000p-1, kLn2b = 0x1.a39ef35793c76p-33;
    static constexpr double kPoly[] = {1.0 / 39916800, 1.0 / 3628800, 1.0 / 362880, 1.0 / 40320, 1.0 / 5040, 1.0 / 720,
                                       1.0 / 120,      1.0 / 24,      1.0 / 6,      1.0 / 2,     1.0,        1.0};
    __m256d t[C], r[C], p[C];
    LUMENFOLD_EACH t[c] = _mm256_fmadd_pd(x[c], set(kLog2e), set(kShift));
    LUMENFOLD_EACH {
        const __m256d k = _mm256_sub_pd(t[c], set(kShift));
        r[c] = _mm256_fnmadd_pd(k, set(kLn2b), _mm256_fnmadd_pd(k, set(kLn2a), x[c]));
    }
    horner(kPoly, r, p);
    LUMENFOLD_EACH {
        // t holds k in its low mantissa bits: k + 1023 into the exponent field is 2^k
        const __m256i e = _mm256_sub_epi64(_mm256_castpd_si256(t[c]),
                                           _mm256_set1_epi64x(static_cast<long long>(0x4338000000000000ULL - 1023)));
        v[c] = _mm256_mul_pd(p[c], _mm256_castsi256_pd(_mm256_slli_epi64(e, 52)));
    }
}

struct Exp {
    static constexpr int kChains = 4;
    static float exact(float v) { return ops::exp(v); }
    template <int C>
    LUMENFOLD_FUSED_INLINE static void run(const __m128 (&a)[C], __m128 (&out)[C], __m128 (&ok)[C]) {
        __m128 number[C];
        __m256d x[C], v[C];
        LUMENFOLD_EACH {
            number[c] = _mm_cmp_ps(a[c], a[c], _CMP_ORD_Q);
            const __m128 clamped = _mm_min_ps(_mm_max_ps(a[c], _mm_set1_ps(-104.0f)), _mm_set1_ps(89.0f));
            x[c] = _mm256_cvtps_pd(_mm_and_ps(clamped, number[c]));
        }
        exp_of(x, v);
        LUMENFOLD_EACH ok[c] = _mm_and_ps(proved(v[c], out[c]), number[c]);
    }
};

// sin and cos: the reduction of the kernels above, exact to the last rounding of r (the
// three parts of pi/2 give k * part exactly for |x| <= 2^19; a fused step gives the same
// r as a product and a difference since each product is exact), Taylor polynomials on
// |r| <= pi/4: r (1 - r^2/3! + ... + r^12/13!) leaves out below 2^-44 of sin r, and
// 1 - r^2/2! + ... + r^14/14! below 2^-48 of cos r; the rounding of r (2^-53 relative,
// r near zero included: the reduction is exact to there) and of Horner's rule on r^2
// (alternating terms falling by at least 6 times) stay below 2^-50. Lanes with
// |x| > 2^19, infinities and NaNs are redone.
template <bool cosine>
struct SinCos {
    static constexpr int kChains = 4;
    static float exact(float v) { return cosine ? ops::cos(v) : ops::sin(v); }
    template <int C>
    LUMENFOLD_FUSED_INLINE static void run(const __m128 (&a)[C], __m128 (&out)[C], __m128 (&ok)[C]) {
        constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1, kShift = 0x1.8p52;
        constexpr double kPio2a = 0x1.921fb544p+0, kPio2b = 0x1.0b4611a6p-34, kPio2c = 0x1.3198a2ep-69;
        static constexpr double kSin[] = {1.0 / 6227020800.0, -1.0 / 39916800, 1.0 / 362880, -1.0 / 5040,
                                          1.0 / 120,          -1.0 / 6,        1.0};
        static constexpr double kCos[] = {-1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800, 1.0 / 40320,
                                          -1.0 / 720,           1.0 / 24,          -1.0 / 2,       1.0};
        __m256d x[C], t[C], r[C], z[C], s[C], co[C];
        LUMENFOLD_EACH x[c] = _mm256_cvtps_pd(a[c]);
        LUMENFOLD_EACH t[c] = _mm256_fmadd_pd(x[c], set(kTwoOverPi), set(kShift));
        LUMENFOLD_EACH {
            const __m256d k = _mm256_sub_pd(t[c], set(kShift));
            r[c] = _mm256_fnmadd_pd(k, set(kPio2a), x[c]);
            r[c] = _mm256_fnmadd_pd(k, set(kPio2b), r[c]);
            r[c] = _mm256_fnmadd_pd(k, set(kPio2c), r[c]);
            z[c] = _mm256_mul_pd(r[c], r[c]);
        }
        horner(kSin, z, s);
        horner(kCos, z, co);
        LUMENFOLD_EACH {
            // r * (1 + ...) rather than r + r^3 * (...): keeps the sign of a zero
            const __m256d sr = _mm256_mul_pd(s[c], r[c]);
            // the quadrant in the low bits of t: odd ones take the other function, the
            // upper two negate it
            const __m256i q = _mm256_add_epi64(_mm256_castpd_si256(t[c]), _mm256_set1_epi64x(cosine ? 1 : 0));
            const __m256i odd = _mm256_cmpeq_epi64(_mm256_and_si256(q, _mm256_set1_epi64x(1)), _mm256_set1_epi64x(1));
            const __m256i sign = _mm256_slli_epi64(_mm256_and_si256(q, _mm256_set1_epi64x(2)), 62);
            const __m256d v =
                _mm256_xor_pd(_mm256_blendv_pd(sr, co[c], _mm256_castsi256_pd(odd)), _mm256_castsi256_pd(sign));
            ok[c] = _mm_and_ps(proved(v, out[c]), _mm_cmp_ps(abs(a[c]), _mm_set1_ps(0x1p19f), _CMP_LE_OQ));
        }
    }
};

// log: x = 2^e m with m in [sqrt(2)/2, sqrt(2)] read from the bits of the double (float
// subnormals are normal there), log x = e ln 2 + 2 atanh(s) with s = (m - 1) / (m + 1):
// m - 1 and m + 1 are exact, so s has one rounding, and |s| <= 0.1716, s^2 <= 0.02944.
// The series 2 (s + s^3/3 + ... + s^17/17) leaves out below s^18 / (19 (1 - s^2)) < 2^-49.9
// of 2 atanh(s) (itself at least 2 |s|); Horner's rule on s^2 with positive terms adds
// below 2^-50. When e is not 0, |e ln 2| >= ln 2 is at least twice |log m|, so the sum
// loses nothing (ln 2 rounded to double: 2^-53 of e ln 2). In all below 2^-48. Lanes
// that are not positive and finite (zeros, negatives, infinities, NaNs) are redone.
// log x of doubles x > 0 (finite, normal), the road above.
template <int C>
LUMENFOLD_FUSED_INLINE void log_of(const __m256d (&x)[C], __m256d (&v)[C]) {
    constexpr double kLn2 = 0x1.62e42fefa39efp-1, kSqrt2 = 0x1.6a09e667f3bcdp0, kShift = 0x1p52;
    static constexpr double kPoly[] = {2.0 / 17, 2.0 / 15, 2.0 / 13, 2.0 / 11, 2.0 / 9, 2.0 / 7, 2.0 / 5, 2.0 / 3, 2.0};
    __m256d m[C], e[C], s[C], z[C], p[C];
    LUMENFOLD_EACH {
        const __m256i b = _mm256_castpd_si256(x[c]);
        // the biased exponent as a double: its bits put under 2^52, less 2^52 and the bias
        const __m256d be = _mm256_sub_pd(
            _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(b, 52), _mm256_castpd_si256(set(kShift)))),
            set(kShift + 1023));
        m[c] = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(b, _mm256_set1_epi64x(0x000fffffffffffffLL)),
                                                   _mm256_castpd_si256(set(1.0))));
        const __m256d big = _mm256_cmp_pd(m[c], set(kSqrt2), _CMP_GT_OQ);
        m[c] = _mm256_blendv_pd(m[c], _mm256_mul_pd(m[c], set(0.5)), big);
        e[c] = _mm256_add_pd(be, _mm256_and_pd(big, set(1.0)));
    }
    LUMENFOLD_EACH {
        s[c] = _mm256_div_pd(_mm256_sub_pd(m[c], set(1.0)), _mm256_add_pd(m[c], set(1.0)));
        z[c] = _mm256_mul_pd(s[c], s[c]);
    }
    horner(kPoly, z, p);
    LUMENFOLD_EACH v[c] = _mm256_fmadd_pd(e[c], set(kLn2), _mm256_mul_pd(p[c], s[c]));
}

// The floats that are positive and finite.
LUMENFOLD_FUSED_INLINE __m128 finite_positive(__m128 a) {
    return _mm_and_ps(_mm_cmp_ps(a, _mm_setzero_ps(), _CMP_GT_OQ), _mm_cmp_ps(a, _mm_set1_ps(INFINITY), _CMP_LT_OQ));
}

struct Log {
    static constexpr int kChains = 4;
    static float exact(float v) { return ops::log(v); }
    template <int C>
    LUMENFOLD_FUSED_INLINE static void run(const __m128 (&a)[C], __m128 (&out)[C], __m128 (&ok)[C]) {
        __m256d x[C], v[C];
        LUMENFOLD_EACH x[c] = _mm256_cvtps_pd(a[c]);
        log_of(x, v);
        LUMENFOLD_EACH ok[c] = _mm_and_ps(proved(v[c], out[c]), finite_positive(a[c]));
    }
};

// a^b = e^(b log a) for a positive and finite and |b log a| <= 32 (results within
// [1.2e-14, 7.9e13]), by the two roads above: log a within 2^-48 of its value, so
// y = b log a (one more rounding) is within 32 (2^-48 + 2^-53) < 2^-42.8 of b log a in
// absolute terms; e^y for a double y rounds r = y - k ln 2 once more than for a float
// (2^-53 of the value), so within 2^-45.9 of e^y. In all below 2^-42.5 of a^b. Other
// lanes (a not positive and finite, b not finite, results beyond that range: integer
// powers of negative bases, zeros, infinities and NaNs among them) are redone.
struct Pow {
    static constexpr int kChains = 4;
    static float exact(float a, float b) { return ops::pow(a, b); }
    template <int C>
    LUMENFOLD_FUSED_INLINE static void run(const __m128 (&a)[C], const __m128 (&b)[C], __m128 (&out)[C],
                                           __m128 (&ok)[C]) {
        __m256d x[C], y[C], v[C];
        __m128 in_range[C];
        LUMENFOLD_EACH x[c] = _mm256_cvtps_pd(a[c]);
        log_of(x, y);
        LUMENFOLD_EACH {
            y[c] = _mm256_mul_pd(y[c], _mm256_cvtps_pd(b[c]));
            const __m256d small = _mm256_cmp_pd(abs(y[c]), set(32.0), _CMP_LE_OQ);  // false for NaNs
            y[c] = _mm256_and_pd(y[c], small);  // the others on 0, so that nothing overflows
            // the lanes' 64-bit masks narrowed to 32 bits
            const __m128 lo = _mm256_castps256_ps128(_mm256_castpd_ps(small));
            const __m128 hi = _mm256_extractf128_ps(_mm256_castpd_ps(small), 1);
            in_range[c] = _mm_and_ps(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), finite_positive(a[c]));
        }
        exp_of(y, v);
        LUMENFOLD_EACH ok[c] = _mm_and_ps(proved(v[c], out[c]), in_range[c]);
    }
};

// One step of C chains: 4 * C values from a to d (d may be a itself).
template <class K, int C>
LUMENFOLD_FUSED_INLINE void step(float* d, const float* a) {
    __m128 in[C], out[C], ok[C];
    LUMENFOLD_EACH in[c] = _mm_loadu_ps(a + 4 * c);
    K::template run<C>(in, out, ok);
    int mask = 0;
    LUMENFOLD_EACH mask |= _mm_movemask_ps(ok[c]) << (4 * c);
    LUMENFOLD_EACH _mm_storeu_ps(d + 4 * c, out[c]);
    if (mask != (1 << (4 * C)) - 1) [[unlikely]] {
        alignas(16) float x[4 * C];
        LUMENFOLD_EACH _mm_store_ps(x + 4 * c, in[c]);
        for (int l = 0; l < 4 * C; ++l)
            if (!(mask >> l & 1)) d[l] = K::exact(x[l]);
    }
}

// Whole steps, then fours, then the last one to three values padded with zeros.
template <class K>
__attribute__((target("avx2,fma"))) void loop(float* d, const float* a, int n) {
    constexpr int W = 4 * K::kChains;
    int t = 0;
    for (; t + W <= n; t += W) step<K, K::kChains>(d + t, a + t);
    for (; t + 4 <= n; t += 4) step<K, 1>(d + t, a + t);
    if (t < n) {
        alignas(16) float in[4] = {0, 0, 0, 0}, res[4];
        std::memcpy(in, a + t, static_cast<std::size_t>(n - t) * sizeof(float));
        step<K, 1>(res, in);
        std::memcpy(d + t, res, static_cast<std::size_t>(n - t) * sizeof(float));
    }
}

// The same for two operands: 4 * C values from a and b to d (d may be a or b itself).
template <class K, int C>
LUMENFOLD_FUSED_INLINE void step2(float* d, const float* a, const float* b) {
    __m128 in[C], in2[C], out[C], ok[C];
    LUMENFOLD_EACH {
        in[c] = _mm_loadu_ps(a + 4 * c);
        in2[c] = _mm_loadu_ps(b + 4 * c);
    }
    K::template run<C>(in, in2, out, ok);
    int mask = 0;
    LUMENFOLD_EACH mask |= _mm_movemask_ps(ok[c]) << (4 * c);
    LUMENFOLD_EACH _mm_storeu_ps(d + 4 * c, out[c]);
    if (mask != (1 << (4 * C)) - 1) [[unlikely]] {
        alignas(16) float x[4 * C], y[4 * C];
        LUMENFOLD_EACH {
            _mm_store_ps(x + 4 * c, in[c]);
            _mm_store_ps(y + 4 * c, in2[c]);
        }
        for (int l = 0; l < 4 * C; ++l)
            if (!(mask >> l & 1)) d[l] = K::exact(x[l], y[l]);
    }
}

template <class K>
__attribute__((target("avx2,fma"))) void loop2(float* d, const float* a, const float* b, int n) {
    constexpr int W = 4 * K::kChains;
    int t = 0;
    for (; t + W <= n; t += W) step2<K, K::kChains>(d + t, a + t, b + t);
    for (; t + 4 <= n; t += 4) step2<K, 1>(d + t, a + t, b + t);
    if (t < n) {
        alignas(16) float in[4] = {0, 0, 0, 0}, in2[4] = {0, 0, 0, 0}, res[4];
        std::memcpy(in, a + t, static_cast<std::size_t>(n - t) * sizeof(float));
        std::memcpy(in2, b + t, static_cast<std::size_t>(n - t) * sizeof(float));
        step2<K, 1>(res, in, in2);
        std::memcpy(d + t, res, static_cast<std::size_t>(n - t) * sizeof(float));
    }
}

#undef LUMENFOLD_EACH
#undef LUMENFOLD_FUSED_INLINE

}  // namespace fused
#endif

using Kernels = Program::Kernels;

template <bool cosine>
void block_sincos(float* d, const float* a, int n, Kernels k) {
#if defined(LUMENFOLD_FUSED_KERNELS)
    if (k == Kernels::avx2_fma) return fused::loop<fused::SinCos<cosine>>(d, a, n);
    if (k == Kernels::avx2) return sincos_avx2<cosine>(d, a, n);
#endif
#if defined(__GNUC__)
    (void)k;
    sincos_loop<cosine>(d, a, n);
#else
    (void)k;
    unary(d, a, n, cosine ? ops::cos : ops::sin);
#endif
}

void block_exp(float* d, const float* a, int n, Kernels k) {
#if defined(LUMENFOLD_FUSED_KERNELS)
    if (k == Kernels::avx2_fma) return fused::loop<fused::Exp>(d, a, n);
    if (k == Kernels::avx2) return exp_avx2(d, a, n);
#endif
#if defined(__GNUC__)
    (void)k;
    exp_loop(d, a, n);
#else
    (void)k;
    unary(d, a, n, ops::exp);
#endif
}

// pow: by a small constant integer on its own road; otherwise as e^(b log a) where the
// processor has FMA, and with ops.h elsewhere.
void block_pow(float* d, const float* a, const float* b, int n, int power, Kernels k) {
#if defined(__GNUC__)
    if (power != 0) {
#if defined(LUMENFOLD_FUSED_KERNELS)
        if (k != Kernels::portable) return ipow_avx2(d, a, b, n, power);
#endif
        return power == 2 ? ipow_loop<2>(d, a, b, n, power) : ipow_loop<0>(d, a, b, n, power);
    }
#endif
#if defined(LUMENFOLD_FUSED_KERNELS)
    if (k == Kernels::avx2_fma) return fused::loop2<fused::Pow>(d, a, b, n);
#endif
    (void)power;
    (void)k;
    binary(d, a, b, n, ops::pow);
}

void block_log(float* d, const float* a, int n, Kernels k) {
#if defined(LUMENFOLD_FUSED_KERNELS)
    if (k == Kernels::avx2_fma) return fused::loop<fused::Log>(d, a, n);
#endif
    (void)k;
    unary(d, a, n, ops::log);
}

}  // namespace

bool Program::supports(Kernels k) {
    switch (k) {
        case Kernels::best:
        case Kernels::portable: return true;
#if defined(LUMENFOLD_FUSED_KERNELS)
        case Kernels::avx2: return kHaveAvx2;
        case Kernels::avx2_fma: return kHaveAvx2 && kHaveFma;
#else
        case Kernels::avx2:
        case Kernels::avx2_fma: return false;
#endif
    }
    return false;
}

// The instruction loop, compiled once for the baseline processor and once for AVX2 (the
// arithmetic then runs on eight lanes; every lane rounds alike, so the bits are the same).
struct Program::Runner {
    __attribute__((always_inline)) static inline void run(const Program& p, const float* x, const float* y,
                                                          const float* z, int n_all, float* out, float* scratch,
                                                          bool yz_uniform) {
        auto in = [&](int s) -> const float* {
            if (s == 0) return x;
            if (s == 1) return y;
            if (s == 2) return z;
            if (s < p.first_temp_) return p.constants_.data() + static_cast<std::size_t>(s - kFirstConstant) * kBlock;
            return scratch + static_cast<std::size_t>(s - p.first_temp_) * kBlock;
        };
        if (p.code_.empty()) {
            std::memcpy(out, in(p.result_), static_cast<std::size_t>(n_all) * sizeof(float));
            return;
        }
        const Kernels kernels = p.kernels_;
        for (const Instruction& ins : p.code_) {
            float* d = ins.dst == kOut ? out : scratch + static_cast<std::size_t>(ins.dst - p.first_temp_) * kBlock;
            const float* a = in(ins.a);
            const bool once = yz_uniform && !ins.reads_x && n_all > 1;
            const int n = once ? 1 : n_all;
            switch (ins.op) {
                case OpCode::OP_ADD: LUMENFOLD_BINARY(vadd, fadd); break;
                case OpCode::OP_SUB: LUMENFOLD_BINARY(vsub, fsub); break;
                case OpCode::OP_MUL: LUMENFOLD_BINARY(vmul, fmul); break;
                case OpCode::OP_DIV: LUMENFOLD_BINARY(vdiv, fdiv); break;
                case OpCode::OP_POW: block_pow(d, a, in(ins.b), n, ins.power, kernels); break;
                case OpCode::OP_MAX: LUMENFOLD_BINARY(vmax, ops::max); break;
                case OpCode::OP_MIN: LUMENFOLD_BINARY(vmin, ops::min); break;
                case OpCode::OP_EXP: block_exp(d, a, n, kernels); break;
                case OpCode::OP_SIN: block_sincos<false>(d, a, n, kernels); break;
                case OpCode::OP_COS: block_sincos<true>(d, a, n, kernels); break;
                case OpCode::OP_LOG: block_log(d, a, n, kernels); break;
                case OpCode::OP_ABS: LUMENFOLD_UNARY(vabs, ops::abs); break;
                case OpCode::OP_HEAVI: LUMENFOLD_UNARY(vheavi, ops::heavi); break;
                case OpCode::OP_SQRT: block_sqrt(d, a, n); break;
                case OpCode::OP_NONE: assert(false); break;
            }
            if (once) std::fill(d + 1, d + n_all, d[0]);
        }
    }
#if defined(LUMENFOLD_FUSED_KERNELS)
    __attribute__((target("avx2"))) static void run_avx2(const Program& p, const float* x, const float* y,
                                                         const float* z, int n, float* out, float* scratch,
                                                         bool yz_uniform) {
        run(p, x, y, z, n, out, scratch, yz_uniform);
    }
#endif
};

void Program::run(const float* x, const float* y, const float* z, int n_all, float* out, float* scratch,
                  bool yz_uniform) const {
    assert(n_all >= 0 && n_all <= kBlock);
#if defined(LUMENFOLD_FUSED_KERNELS)
    if (kernels_ != Kernels::portable) return Runner::run_avx2(*this, x, y, z, n_all, out, scratch, yz_uniform);
#endif
    Runner::run(*this, x, y, z, n_all, out, scratch, yz_uniform);
}

#undef LUMENFOLD_UNARY
#undef LUMENFOLD_BINARY

}  // namespace lumenfold
