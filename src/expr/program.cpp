#include "expr/program.h"

#include "expr/ops.h"

#include <algorithm>
#include <cassert>
#include <cstring>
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
        int need;       // temps it needs (Sethi-Ullman numbering); 0 for leaves and constants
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
            case OpCode::OP_ADD: binary(d, a, in(ins.b), n, ops::add); break;
            case OpCode::OP_SUB: binary(d, a, in(ins.b), n, ops::sub); break;
            case OpCode::OP_MUL: binary(d, a, in(ins.b), n, ops::mul); break;
            case OpCode::OP_DIV: binary(d, a, in(ins.b), n, ops::div); break;
            case OpCode::OP_POW: binary(d, a, in(ins.b), n, ops::pow); break;
            case OpCode::OP_MAX: binary(d, a, in(ins.b), n, ops::max); break;
            case OpCode::OP_MIN: binary(d, a, in(ins.b), n, ops::min); break;
            case OpCode::OP_EXP: unary(d, a, n, ops::exp); break;
            case OpCode::OP_SIN: unary(d, a, n, ops::sin); break;
            case OpCode::OP_COS: unary(d, a, n, ops::cos); break;
            case OpCode::OP_LOG: unary(d, a, n, ops::log); break;
            case OpCode::OP_ABS: unary(d, a, n, ops::abs); break;
            case OpCode::OP_HEAVI: unary(d, a, n, ops::heavi); break;
            case OpCode::OP_SQRT: unary(d, a, n, ops::sqrt); break;
            case OpCode::OP_NONE: assert(false); break;
        }
        if (once) std::fill(d + 1, d + n_all, d[0]);
    }
}

}  // namespace lumenfold
