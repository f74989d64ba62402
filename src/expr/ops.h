// The scalar operations of the formula language. Each computes in double from its float
// operands and rounds the result to float once; the tree evaluator and the compiled
// sampler both call these, so both produce the same bits for every input.
#pragma once

#include <cmath>

namespace lumenfold::ops {

inline double wide(float a) { return static_cast<double>(a); }

// When both operands are NaNs the hardware returns one of them, and which one depends on
// the operand order the compiler happened to emit (it may swap the operands of + and *).
// So a NaN a meets itself instead of b: the result is then a (quieted), whatever the order,
// as the first operand wins on x86. A select rather than a branch, so block loops still
// vectorise.
inline float first_nan(float a, float b) { return a != a ? a : b; }
inline float add(float a, float b) { return static_cast<float>(wide(a) + wide(first_nan(a, b))); }
inline float sub(float a, float b) { return static_cast<float>(wide(a) - wide(first_nan(a, b))); }
inline float mul(float a, float b) { return static_cast<float>(wide(a) * wide(first_nan(a, b))); }
// 0 when a is 0 or a NaN, whatever b is; otherwise a / b (so a nonzero a over 0 is an
// infinity of a's sign).
inline float div(float a, float b) {
    if (a == 0.0f || std::isnan(a)) return 0.0f;
    return static_cast<float>(wide(a) / wide(b));
}
inline float pow(float a, float b) { return static_cast<float>(std::pow(wide(a), wide(b))); }
// The strict tests make a NaN operand pick the second alternative of each rule.
inline float max(float a, float b) { return a > b ? a : b; }
inline float min(float a, float b) { return a > b ? b : a; }
inline float exp(float a) { return static_cast<float>(std::exp(wide(a))); }
inline float sin(float a) { return static_cast<float>(std::sin(wide(a))); }
inline float cos(float a) { return static_cast<float>(std::cos(wide(a))); }
inline float log(float a) { return static_cast<float>(std::log(wide(a))); }
inline float abs(float a) { return a > 0.0f ? a : -a; }
inline float heavi(float a) { return a > 0.0f ? 1.0f : 0.0f; }
inline float sqrt(float a) { return static_cast<float>(std::sqrt(wide(a))); }

}  // namespace lumenfold::ops
