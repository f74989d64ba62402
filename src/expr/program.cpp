#include "expr/program.h"

#include "expr/ops.h"

#include <algorithm>
#include <cassert>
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
        p.code_.push_back(Instruction{n->code, info.at(n).reads_x, dst, a, b});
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

Program::Program(const Expression& e) : Program(e.root()) {}

Program::Program(const ExprNode* root) {
    assert(root);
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
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

template <bool cosine>
void block_sincos(float* d, const float* a, int n) {
#if defined(__x86_64__)
    if (kHaveAvx2) return sincos_avx2<cosine>(d, a, n);
#endif
    sincos_loop<cosine>(d, a, n);
}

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

void block_exp(float* d, const float* a, int n) {
#if defined(__x86_64__)
    if (kHaveAvx2) return exp_avx2(d, a, n);
#endif
    exp_loop(d, a, n);
}
#else
template <bool cosine>
void block_sincos(float* d, const float* a, int n) {
    unary(d, a, n, cosine ? ops::cos : ops::sin);
}
void block_exp(float* d, const float* a, int n) { unary(d, a, n, ops::exp); }
#endif

}  // namespace

void Program::run(const float* x, const float* y, const float* z, int n_all, float* out, float* scratch,
                  bool yz_uniform) const {
    assert(n_all >= 0 && n_all <= kBlock);
    auto in = [&](int s) -> const float* {
        if (s == 0) return x;
        if (s == 1) return y;
        if (s == 2) return z;
        if (s < first_temp_) return constants_.data() + static_cast<std::size_t>(s - kFirstConstant) * kBlock;
        return scratch + static_cast<std::size_t>(s - first_temp_) * kBlock;
    };
    if (code_.empty()) {
        std::memcpy(out, in(result_), static_cast<std::size_t>(n_all) * sizeof(float));
        return;
    }
    for (const Instruction& ins : code_) {
        float* d = ins.dst == kOut ? out : scratch + static_cast<std::size_t>(ins.dst - first_temp_) * kBlock;
        const float* a = in(ins.a);
        const bool once = yz_uniform && !ins.reads_x && n_all > 1;
        const int n = once ? 1 : n_all;
        switch (ins.op) {
            case OpCode::OP_ADD: binary(d, a, in(ins.b), n, fadd); break;
            case OpCode::OP_SUB: binary(d, a, in(ins.b), n, fsub); break;
            case OpCode::OP_MUL: binary(d, a, in(ins.b), n, fmul); break;
            case OpCode::OP_DIV: binary(d, a, in(ins.b), n, fdiv); break;
            case OpCode::OP_POW: binary(d, a, in(ins.b), n, ops::pow); break;
            case OpCode::OP_MAX: binary(d, a, in(ins.b), n, ops::max); break;
            case OpCode::OP_MIN: binary(d, a, in(ins.b), n, ops::min); break;
            case OpCode::OP_EXP: block_exp(d, a, n); break;
            case OpCode::OP_SIN: block_sincos<false>(d, a, n); break;
            case OpCode::OP_COS: block_sincos<true>(d, a, n); break;
            case OpCode::OP_LOG: unary(d, a, n, ops::log); break;
            case OpCode::OP_ABS: unary(d, a, n, ops::abs); break;
            case OpCode::OP_HEAVI: unary(d, a, n, ops::heavi); break;
            case OpCode::OP_SQRT: block_sqrt(d, a, n); break;
            case OpCode::OP_NONE: assert(false); break;
        }
        if (once) std::fill(d + 1, d + n_all, d[0]);
    }
}

}  // namespace lumenfold
