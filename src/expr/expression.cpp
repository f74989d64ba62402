#include "expr/expression.h"

#include "model/field_text.h"
#include "expr/ops.h"
#include "model/errors.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lumenfold {

// --- operations ----------------------------------------------------------------------------

namespace {
float op_add(const float* a, const float* b) { return ops::add(*a, *b); }
float op_sub(const float* a, const float* b) { return ops::sub(*a, *b); }
float op_pow(const float* a, const float* b) { return ops::pow(*a, *b); }
float op_mul(const float* a, const float* b) { return ops::mul(*a, *b); }
float op_div(const float* a, const float* b) { return ops::div(*a, *b); }
float op_max(const float* a, const float* b) { return ops::max(*a, *b); }
float op_min(const float* a, const float* b) { return ops::min(*a, *b); }
float op_exp(const float* a, const float*) { return ops::exp(*a); }
float op_sin(const float* a, const float*) { return ops::sin(*a); }
float op_cos(const float* a, const float*) { return ops::cos(*a); }
float op_log(const float* a, const float*) { return ops::log(*a); }
float op_abs(const float* a, const float*) { return ops::abs(*a); }
float op_heavi(const float* a, const float*) { return ops::heavi(*a); }
float op_sqrt(const float* a, const float*) { return ops::sqrt(*a); }

struct Word {
    const char* token;
    std::uint8_t kind;
    OpCode code;
};

// The delimiter words in registration order (the tokenizer's tie-break), then x, y, z.
constexpr Word kWords[] = {
    {"exp", KIND_FUNC1, OpCode::OP_EXP},   {"sin", KIND_FUNC1, OpCode::OP_SIN},
    {"cos", KIND_FUNC1, OpCode::OP_COS},   {"log", KIND_FUNC1, OpCode::OP_LOG},
    {"abs", KIND_FUNC1, OpCode::OP_ABS},   {"heavi", KIND_FUNC1, OpCode::OP_HEAVI},
    {"sqrt", KIND_FUNC1, OpCode::OP_SQRT}, {"max", KIND_FUNC2, OpCode::OP_MAX},
    {"min", KIND_FUNC2, OpCode::OP_MIN},   {"+", KIND_ADD, OpCode::OP_ADD},
    {"-", KIND_ADD, OpCode::OP_SUB},       {"*", KIND_MUL, OpCode::OP_MUL},
    {"/", KIND_MUL, OpCode::OP_DIV},       {"^", KIND_ADD, OpCode::OP_POW},
    {"(", KIND_OPEN, OpCode::OP_NONE},     {")", KIND_CLOSE, OpCode::OP_NONE},
    {",", KIND_COMMA, OpCode::OP_NONE},    {"x", KIND_X, OpCode::OP_NONE},
    {"y", KIND_Y, OpCode::OP_NONE},        {"z", KIND_Z, OpCode::OP_NONE},
};
constexpr int kDelimiterCount = 17;
}  // namespace

OpFn op_function(OpCode code) {
    switch (code) {
        case OpCode::OP_ADD: return op_add;
        case OpCode::OP_SUB: return op_sub;
        case OpCode::OP_POW: return op_pow;
        case OpCode::OP_MUL: return op_mul;
        case OpCode::OP_DIV: return op_div;
        case OpCode::OP_MAX: return op_max;
        case OpCode::OP_MIN: return op_min;
        case OpCode::OP_EXP: return op_exp;
        case OpCode::OP_SIN: return op_sin;
        case OpCode::OP_COS: return op_cos;
        case OpCode::OP_LOG: return op_log;
        case OpCode::OP_ABS: return op_abs;
        case OpCode::OP_HEAVI: return op_heavi;
        case OpCode::OP_SQRT: return op_sqrt;
        case OpCode::OP_NONE: break;
    }
    return nullptr;
}

const char* op_token(OpCode code) {
    if (code == OpCode::OP_NONE) return "";
    for (const Word& w : kWords)
        if (w.code == code) return w.token;
    return "";
}

ExprNode::~ExprNode() {
    delete left;
    delete right;
}

// --- tokenizer -----------------------------------------------------------------------------

Tokenizer::~Tokenizer() { delete[] items_; }

void Tokenizer::add_delimiter(const char* word) {
    if (count_ == capacity_) {
        int grown = 2 * capacity_ + 1;
        Text* fresh = new Text[static_cast<std::size_t>(grown)];
        for (int n = 0; n < count_; ++n) fresh[n] = items_[n];
        delete[] items_;
        items_ = fresh;
        capacity_ = grown;
    }
    items_[count_++].assign(word);
    next_hit_.assign(static_cast<std::size_t>(count_), kUnknown);
}

void Tokenizer::set_source(const char* text) {
    source_.assign(text);
    length_ = source_.length();
    position_ = 0;
    next_hit_.assign(static_cast<std::size_t>(count_), kUnknown);
}

bool Tokenizer::has_more() {
    while (position_ < length_ && source_.at(position_) == ' ') ++position_;
    return position_ < length_;
}

Text Tokenizer::next_token() {
    for (;;) {
        // The first occurrence of a word at or after the read position stays the first one
        // until the position passes it, so each word's last hit is remembered.
        int nearest = -1, which = -1;
        for (int n = 0; n < count_; ++n) {
            int& hit = next_hit_[static_cast<std::size_t>(n)];
            if (hit == kUnknown || (hit >= 0 && hit < position_)) hit = source_.find(items_[n].c_str(), position_);
            if (hit >= 0 && (nearest < 0 || hit < nearest)) {
                nearest = hit;
                which = n;
            }
        }
        Text token;
        if (nearest == position_) {
            token = items_[which];
            position_ += items_[which].length();
        } else {
            int end = nearest < 0 ? length_ : nearest;
            token = source_.mid(position_, end - position_);
            position_ = end;
        }
        token.trim_left();
        token.trim_right();
        if (token.length() == 0 && has_more()) continue;
        return token;
    }
}

// --- parser --------------------------------------------------------------------------------

Expression::Expression() {
    for (int n = 0; n < kDelimiterCount; ++n) tokenizer_.add_delimiter(kWords[n].token);
    install_zero();
}

Expression::~Expression() {
    for (ExprNode* e : pending_) delete e;
    delete root_;
}

void Expression::install_zero() {
    delete root_;
    root_ = new ExprNode();
}

namespace {

ExprNode* make_leaf(const Text& token) {
    ExprNode* node = new ExprNode();
    for (const Word& w : kWords) {
        if (token.compare(w.token) == 0) {
            node->kind = w.kind;
            node->code = w.code;
            node->op = op_function(w.code);
            return node;
        }
    }
    node->kind = KIND_NUMBER;
    node->value = static_cast<float>(atof_c(token.c_str()));
    return node;
}

// A value: a number, a variable or an already reduced tree.
bool is_value(const ExprNode* e) { return e->has_children() || e->kind <= KIND_Z; }
bool is_bare(const ExprNode* e, std::uint8_t kind) { return !e->has_children() && e->kind == kind; }

std::string quoted_token(const ExprNode* e) { return std::string("'") + op_token(e->code) + "'"; }

std::string operand_missing(const ExprNode* op) {
    if (op->code == OpCode::OP_SUB) return "no unary minus: write 0-x";
    return "operator " + quoted_token(op) + " needs an operand on both sides";
}

std::string needs_arguments(const ExprNode* f) {
    std::string name = op_token(f->code);
    if (f->kind == KIND_FUNC2) return "function '" + name + "' needs two arguments: " + name + "(a,b)";
    return "function '" + name + "' needs one argument: " + name + "(a)";
}

// Checks the token list against the shapes the reductions assume: operand (operator
// operand)*, where an operand is a number, a variable, a parenthesised operand list, or a
// function name followed by its parenthesised arguments of the right arity. Returns the
// reason of the first violation, or "" when the list is well formed; well-formed lists
// always reduce to one tree.
std::string check_shapes(const std::vector<ExprNode*>& list, bool ends_blank) {
    struct Open {
        const ExprNode* function;  // null for a plain group
        int commas;
    };
    std::vector<Open> open;
    bool want_operand = true;
    const ExprNode* previous = nullptr;
    const std::size_t n = list.size();
    for (std::size_t t = 0; t < n; ++t) {
        const ExprNode* e = list[t];
        const std::uint8_t k = e->kind;
        if (want_operand) {
            if (k <= KIND_Z) {
                want_operand = false;
            } else if (k == KIND_OPEN) {
                open.push_back({nullptr, 0});
            } else if (k == KIND_FUNC1 || k == KIND_FUNC2) {
                if (t + 1 >= n || list[t + 1]->kind != KIND_OPEN) return needs_arguments(e);
                open.push_back({e, 0});
                ++t;
            } else if (k == KIND_ADD || k == KIND_MUL) {
                if (e->code == OpCode::OP_SUB) return "no unary minus: write 0-x";
                return operand_missing(e);
            } else {  // ")" or "," where an operand belongs
                if (previous && (previous->kind == KIND_ADD || previous->kind == KIND_MUL)) return operand_missing(previous);
                if (!open.empty() && open.back().function) return needs_arguments(open.back().function);
                if (k == KIND_CLOSE && previous && previous->kind == KIND_OPEN)
                    return "empty parentheses: put an expression between ( and )";
                if (k == KIND_COMMA) return "comma outside a function call: only max(a,b) and min(a,b) take two arguments";
                return "unbalanced parenthesis: ')' has no matching '('";
            }
        } else {
            if (k == KIND_ADD || k == KIND_MUL) {
                want_operand = true;
            } else if (k == KIND_CLOSE) {
                if (open.empty()) return "unbalanced parenthesis: ')' has no matching '('";
                const Open& o = open.back();
                if (o.function && o.function->kind == KIND_FUNC2 && o.commas == 0) return needs_arguments(o.function);
                open.pop_back();
            } else if (k == KIND_COMMA) {
                if (open.empty() || !open.back().function)
                    return "comma outside a function call: only max(a,b) and min(a,b) take two arguments";
                Open& o = open.back();
                std::string name = op_token(o.function->code);
                if (o.function->kind == KIND_FUNC1) return "function '" + name + "' takes one argument";
                if (o.commas > 0) return "function '" + name + "' takes two arguments";
                ++o.commas;
                want_operand = true;
            } else {
                if (ends_blank && t + 1 == n)
                    return "two operands side by side: the blank text at the end reads as the number 0 (remove "
                           "the trailing line break or tab)";
                return "two operands side by side: write an operator between them (there is no implicit "
                       "multiplication)";
            }
        }
        previous = list[t];
    }
    if (want_operand) {
        if (previous && (previous->kind == KIND_ADD || previous->kind == KIND_MUL)) return operand_missing(previous);
        if (!open.empty() && open.back().function) return needs_arguments(open.back().function);
        return "unbalanced parenthesis: '(' is never closed";
    }
    if (!open.empty()) return "unbalanced parenthesis: '(' is never closed";
    return "";
}

constexpr const char* kStuck = "the expression cannot be reduced to one tree";

}  // namespace

bool Expression::parse(const char* text) {
    if (!text) text = "";
    error_.clear();
    tokenizer_.set_source(text);
    for (ExprNode* e : pending_) delete e;
    pending_.clear();

    const char* c = text;
    while (*c && std::isspace(static_cast<unsigned char>(*c))) ++c;
    if (!*c) {
        error_ = "the expression is empty";
        install_zero();
        return false;
    }

    // Only the last token can be blank (white space other than spaces after the last
    // delimiter); it is the number 0.
    bool ends_blank = false;
    while (tokenizer_.has_more()) {
        Text token = tokenizer_.next_token();
        ends_blank = token.length() == 0;
        pending_.push_back(make_leaf(token));
    }

    error_ = check_shapes(pending_, ends_blank);
    std::vector<int> depth(pending_.size(), 1);
    while (error_.empty() && pending_.size() > 1) {
        // The pivot: the leftmost unreduced element of highest priority, where priority is
        // the kind code plus ten per open parenthesis to its left (an open parenthesis
        // counts its own ten).
        const int n = static_cast<int>(pending_.size());
        int d = 0, best = -1, pivot = -1;
        for (int p = 0; p < n; ++p) {
            const ExprNode* e = pending_[static_cast<std::size_t>(p)];
            if (e->has_children()) continue;
            int priority;
            switch (e->kind) {
                case KIND_X:
                case KIND_Y:
                case KIND_Z:
                case KIND_COMMA: continue;
                case KIND_CLOSE: d -= 10; continue;
                case KIND_OPEN:
                    priority = d + 10;
                    d += 10;
                    break;
                default: priority = d + e->kind; break;
            }
            if (priority > best) {
                best = priority;
                pivot = p;
            }
        }
        if (pivot < 0) {
            error_ = kStuck;
            break;
        }

        auto at = [&](int p) { return pending_[static_cast<std::size_t>(p)]; };
        auto replace = [&](int first, int count, ExprNode* tree, int tree_depth) {
            pending_.erase(pending_.begin() + first, pending_.begin() + first + count);
            depth.erase(depth.begin() + first, depth.begin() + first + count);
            pending_.insert(pending_.begin() + first, tree);
            depth.insert(depth.begin() + first, tree_depth);
        };
        auto too_deep = [&](int dd) {
            if (dd <= kMaxDepth) return false;
            error_ = "the expression is nested too deeply (more than " + std::to_string(kMaxDepth) + " levels)";
            return true;
        };

        ExprNode* pv = at(pivot);
        if (pv->kind == KIND_ADD || pv->kind == KIND_MUL) {
            if (pivot < 1 || pivot + 1 >= n || !is_value(at(pivot - 1)) || !is_value(at(pivot + 1))) {
                error_ = operand_missing(pv);
                break;
            }
            int dd = 1 + std::max(depth[static_cast<std::size_t>(pivot - 1)], depth[static_cast<std::size_t>(pivot + 1)]);
            if (too_deep(dd)) break;
            pv->left = at(pivot - 1);
            pv->right = at(pivot + 1);
            pending_[static_cast<std::size_t>(pivot - 1)] = nullptr;
            pending_[static_cast<std::size_t>(pivot + 1)] = nullptr;
            pending_[static_cast<std::size_t>(pivot)] = nullptr;
            replace(pivot - 1, 3, pv, dd);
        } else if (pv->kind == KIND_OPEN) {
            ExprNode* f = pivot >= 1 ? at(pivot - 1) : nullptr;
            if (f && is_bare(f, KIND_FUNC2)) {
                if (pivot + 4 >= n || !is_value(at(pivot + 1)) || !is_bare(at(pivot + 2), KIND_COMMA) ||
                    !is_value(at(pivot + 3)) || !is_bare(at(pivot + 4), KIND_CLOSE)) {
                    error_ = needs_arguments(f);
                    break;
                }
                int dd = 1 + std::max(depth[static_cast<std::size_t>(pivot + 1)], depth[static_cast<std::size_t>(pivot + 3)]);
                if (too_deep(dd)) break;
                f->left = at(pivot + 1);
                f->right = at(pivot + 3);
                delete at(pivot);
                delete at(pivot + 2);
                delete at(pivot + 4);
                for (int p = pivot - 1; p <= pivot + 4; ++p) pending_[static_cast<std::size_t>(p)] = nullptr;
                replace(pivot - 1, 6, f, dd);
            } else {
                if (pivot + 2 >= n || !is_value(at(pivot + 1)) || !is_bare(at(pivot + 2), KIND_CLOSE)) {
                    error_ = "unbalanced parenthesis: '(' is never closed";
                    break;
                }
                ExprNode* inner = at(pivot + 1);
                int inner_depth = depth[static_cast<std::size_t>(pivot + 1)];
                delete at(pivot);
                delete at(pivot + 2);
                for (int p = pivot; p <= pivot + 2; ++p) pending_[static_cast<std::size_t>(p)] = nullptr;
                replace(pivot, 3, inner, inner_depth);
                if (f && is_bare(f, KIND_FUNC1)) {
                    if (too_deep(inner_depth + 1)) break;
                    f->left = inner;
                    pending_[static_cast<std::size_t>(pivot - 1)] = nullptr;
                    pending_[static_cast<std::size_t>(pivot)] = nullptr;
                    replace(pivot - 1, 2, f, inner_depth + 1);
                }
            }
        } else if (pv->kind == KIND_FUNC1 || pv->kind == KIND_FUNC2) {
            error_ = needs_arguments(pv);
            break;
        } else {
            error_ = "two operands side by side: write an operator between them (there is no implicit multiplication)";
            break;
        }
    }

    if (!error_.empty() || pending_.size() != 1) {
        if (error_.empty()) error_ = kStuck;
        for (ExprNode* e : pending_) delete e;
        pending_.clear();
        install_zero();
        return false;
    }
    assert(is_value(pending_[0]));
    delete root_;
    root_ = pending_[0];
    pending_.clear();
    return true;
}

void Expression::parse_or_throw(const char* text) {
    if (!parse(text)) throw ParseError(error_);
}

// --- evaluation ----------------------------------------------------------------------------

namespace {
float eval_node(const ExprNode* n, float x, float y, float z) {
    switch (n->kind) {
        case KIND_ADD:
        case KIND_MUL:
        case KIND_FUNC2: {
            float a = eval_node(n->left, x, y, z);
            float b = eval_node(n->right, x, y, z);
            return n->op(&a, &b);
        }
        case KIND_FUNC1: {
            float a = eval_node(n->left, x, y, z);
            float b = 0;
            return n->op(&a, &b);
        }
        case KIND_X: return x;
        case KIND_Y: return y;
        case KIND_Z: return z;
        default: return n->value;
    }
}
}  // namespace

float Expression::evaluate(float x_, float y_, float z_) {
    x = x_;
    y = y_;
    z = z_;
    return eval_node(root_, x, y, z);
}

float Expression::evaluate_at(float x_, float y_, float z_) const { return eval_node(root_, x_, y_, z_); }

// --- printing ------------------------------------------------------------------------------

namespace {
void print_node(const ExprNode* n, std::string& out) {
    switch (n->kind) {
        case KIND_ADD:
        case KIND_MUL:
            out += '(';
            print_node(n->left, out);
            out += op_token(n->code);
            print_node(n->right, out);
            out += ')';
            return;
        case KIND_FUNC1:
            out += op_token(n->code);
            out += '(';
            print_node(n->left, out);
            out += ')';
            return;
        case KIND_FUNC2:
            out += op_token(n->code);
            out += '(';
            print_node(n->left, out);
            out += ',';
            print_node(n->right, out);
            out += ')';
            return;
        case KIND_X: out += 'x'; return;
        case KIND_Y: out += 'y'; return;
        case KIND_Z: out += 'z'; return;
        default: {
            if (std::isnan(n->value)) {
                out += "nan";
                return;
            }
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(n->value));
            out += buf;
            return;
        }
    }
}
}  // namespace

std::string tree_to_string(const ExprNode* node) {
    std::string out;
    if (node) print_node(node, out);
    return out;
}

std::string Expression::to_string() const { return tree_to_string(root_); }

}  // namespace lumenfold
