// A parsed expression compiled to a flat register program that evaluates a block of up to
// kBlock nodes per instruction. Every instruction applies the same scalar operation as
// the tree evaluator (expr/ops.h) to each node of the block, so a program's results are
// bit-identical to Expression::evaluate at the same (x, y, z). Subtrees without variables
// are folded once at compile time with those same operations.
#pragma once

#include "expr/expression.h"

#include <cstdint>
#include <vector>

namespace lumenfold {

class Program {
public:
    static constexpr int kBlock = 256;

    // The instruction sets the block kernels (exp, sin, cos, log, powers and the float
    // arithmetic) may use. Every set gives the same bits (each value is proved to round
    // like expr/ops.h or redone with it); `best` picks the fastest the processor runs, the
    // others are there so that tests can compare every road the processor has.
    enum class Kernels { best, portable, avx2, avx2_fma };
    // The processor runs k (portable and best always).
    static bool supports(Kernels k);

    // Compiles the current tree of `e`; the program does not refer to `e` afterwards.
    // kernels: `best` unless a test asks for one road (one the processor supports).
    explicit Program(const Expression& e, Kernels kernels = Kernels::best);
    explicit Program(const ExprNode* root, Kernels kernels = Kernels::best);

    // Floats of scratch space that run() needs: scratch_floats() of them.
    std::size_t scratch_floats() const { return static_cast<std::size_t>(temps_) * kBlock; }

    // [in] x, y, z: n coordinates each (n <= kBlock); [out] out: n values, value t is
    // the expression at (x[t], y[t], z[t]). scratch: scratch_floats() floats, not shared
    // between threads running at the same time. Allocates nothing.
    // yz_uniform: the caller promises y[t] == y[0] and z[t] == z[0] for every t (a block
    // within one grid row); the operations that do not read x then run once per block and
    // their value is copied along it, which gives the same bits since each operation
    // depends on its operands only.
    void run(const float* x, const float* y, const float* z, int n, float* out, float* scratch,
             bool yz_uniform = false) const;

    // The value when the tree has no variable at all (run() then fills `out` with it).
    bool is_constant() const { return code_.empty() && result_ >= kFirstConstant && result_ < first_temp_; }

    int instruction_count() const { return static_cast<int>(code_.size()); }
    int temp_count() const { return temps_; }
    Kernels kernels() const { return kernels_; }  // never `best`: the set chosen

private:
    // Operand slots: 0, 1, 2 the variables x, y, z; then the constants; then the temps.
    static constexpr int kFirstConstant = 3;
    static constexpr int kOut = -1;  // the caller's output block

    struct Instruction {
        OpCode op;
        bool reads_x;  // the subtree it computes depends on x
        std::int32_t dst, a, b;
        std::int8_t power = 0;  // OP_POW by a constant integer k, 1 <= |k| <= 8: k; else 0
    };

    struct Compiler;
    struct Runner;

    std::vector<Instruction> code_;
    std::vector<float> constants_;  // kBlock copies of each constant, slot after slot
    int first_temp_ = kFirstConstant;
    int temps_ = 0;
    int result_ = 0;
    Kernels kernels_ = Kernels::portable;
};

}  // namespace lumenfold
