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
#include <cstring>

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
    {"exp", KIND_FUNC1, OpCode::OP_EXP},   {"sin", KIND_FUNC1, OpCode::OP_SIN}, {"cos", KIND_FUNC1, OpCode::OP_COS},
    {"log", KIND_FUNC1, OpCode::OP_LOG},   {"abs", KIND_FUNC1, OpCode::OP_ABS}, {"heavi", KIND_FUNC1, OpCode::OP_HEAVI},
    {"sqrt", KIND_FUNC1, OpCode::OP_SQRT}, {"max", KIND_FUNC2, OpCode::OP_MAX}, {"min", KIND_FUNC2, OpCode::OP_MIN},
    {"+", KIND_ADD, OpCode::OP_ADD},       {"-", KIND_ADD, OpCode::OP_SUB},     {"*", KIND_MUL, OpCode::OP_MUL},
    {"/", KIND_MUL, OpCode::OP_DIV},       {"^", KIND_ADD, OpCode::OP_POW},     {"(", KIND_OPEN, OpCode::OP_NONE},
    {")", KIND_CLOSE, OpCode::OP_NONE},    {",", KIND_COMMA, OpCode::OP_NONE},  {"x", KIND_X, OpCode::OP_NONE},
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
    items_[count_].assign(word);
    lengths_.push_back(std::strlen(word));
    if (*word) starting_[static_cast<unsigned char>(*word)].push_back(count_);
    ++count_;
}

void Tokenizer::set_source(const char* text) {
    source_.assign(text);
    length_ = source_.length();
    position_ = 0;
}

bool Tokenizer::has_more() {
    while (position_ < length_ && source_.at(position_) == ' ') ++position_;
    return position_ < length_;
}

Text Tokenizer::next_token() {
    Text token;
    const int word = next_token_or_delimiter(token);
    return word >= 0 ? items_[word] : token;
}

int Tokenizer::next_token_or_delimiter(Text& text) {
    for (;;) {
        // The nearest word at or after the read position: the bytes are read once, and at
        // each only the words that begin with it are compared (the first of them in their
        // order wins, as a tie between equal starts always did). The source is read
        // through its bytes directly: asking the text for its length is a strlen.
        const char* src = source_.c_str();
        int nearest = -1, which = -1;
        for (int q = position_; q < length_ && nearest < 0; ++q)
            for (const int n : starting_[static_cast<unsigned char>(src[q])])
                if (std::strncmp(src + q, items_[n].c_str(), lengths_[static_cast<std::size_t>(n)]) == 0) {
                    nearest = q;
                    which = n;
                    break;
                }
        if (nearest == position_) {
            // A delimiter word holds no white space: nothing to trim.
            position_ += static_cast<int>(lengths_[static_cast<std::size_t>(which)]);
            return which;
        }
        const int end = nearest < 0 ? length_ : nearest;
        // The text up to the delimiter, trimmed of white space at both ends.
        const char* first = src + position_;
        const char* last = src + end;
        while (first < last && std::isspace(static_cast<unsigned char>(*first))) ++first;
        while (last > first && std::isspace(static_cast<unsigned char>(last[-1]))) --last;
        position_ = end;
        if (first == last && has_more()) continue;
        text.assign(std::string(first, static_cast<std::size_t>(last - first)).c_str());
        return -1;
    }
}

// --- parser --------------------------------------------------------------------------------

Expression::Expression() {
    for (int n = 0; n < kDelimiterCount; ++n) tokenizer_.add_delimiter(kWords[n].token);
    install_zero();
}

Expression::~Expression() {
    for (ExprNode* e : pending_)
        if (e->kind != KIND_OPEN && e->kind != KIND_CLOSE && e->kind != KIND_COMMA) delete e;  // not the shared ones
    delete root_;
}

void Expression::install_zero() {
    delete root_;
    root_ = new ExprNode();
}

namespace {

ExprNode* make_word(const Word& w) {
    ExprNode* node = new ExprNode();
    node->kind = w.kind;
    node->code = w.code;
    node->op = op_function(w.code);
    return node;
}

// "(", ")" and "," become no tree node: one shared node of each kind stands for all of
// them in the token list (they are half the tokens of a text of parentheses), and
// discard() leaves it alone.
ExprNode* shared_punctuation(const Word& w) {
    static ExprNode nodes[3];
    static const bool ready = [] {
        const std::uint8_t kinds[3] = {KIND_OPEN, KIND_CLOSE, KIND_COMMA};
        for (int k = 0; k < 3; ++k) {
            nodes[k].kind = kinds[k];
            nodes[k].op = op_function(OpCode::OP_NONE);
        }
        return true;
    }();
    (void)ready;
    return &nodes[w.kind == KIND_OPEN ? 0 : w.kind == KIND_CLOSE ? 1 : 2];
}
bool is_punctuation(std::uint8_t kind) { return kind == KIND_OPEN || kind == KIND_CLOSE || kind == KIND_COMMA; }

ExprNode* make_token(const Word& w) { return is_punctuation(w.kind) ? shared_punctuation(w) : make_word(w); }

ExprNode* make_leaf(const Text& token) {
    ExprNode* node = new ExprNode();
    const char* t = token.c_str();
    for (const Word& w : kWords) {
        if (w.token[0] == t[0] && std::strcmp(t, w.token) == 0) {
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
                if (previous && (previous->kind == KIND_ADD || previous->kind == KIND_MUL))
                    return operand_missing(previous);
                if (!open.empty() && open.back().function) return needs_arguments(open.back().function);
                if (k == KIND_CLOSE && previous && previous->kind == KIND_OPEN)
                    return "empty parentheses: put an expression between ( and )";
                if (k == KIND_COMMA)
                    return "comma outside a function call: only max(a,b) and min(a,b) take two arguments";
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

// Builds the tree of a token list that check_shapes accepted, in one pass with two stacks
// (operator precedence), so time and memory grow linearly with the text and nothing
// recurses. The tree is the one the priority rule of the header describes: inside each
// pair of parentheses "*" and "/" bind tighter than "+", "-" and "^", every level is
// left-associative, and a group or call is complete before anything outside uses it.
// Depth counts tree levels and pairs of parentheses alike; past Expression::kMaxDepth
// the text is refused, and a long chain of one operator level is named as such. On
// success `list` holds the root; on failure it holds every node still owned, to delete.
std::string build_tree(std::vector<ExprNode*>& list) {
    constexpr int kMax = Expression::kMaxDepth;
    struct Value {
        ExprNode* node;
        int depth;
        std::uint8_t level;  // KIND_ADD or KIND_MUL for a chain of that level, else 0
        int terms;           // operands of that chain
    };
    struct Open {
        ExprNode* node;     // the operator or the called function; null for a plain group
        std::uint8_t kind;  // KIND_ADD, KIND_MUL, KIND_OPEN (group), KIND_FUNC1 or KIND_FUNC2 (call)
    };
    // Tokens are taken from the list in place, so that its storage is kept for the next parse.
    std::vector<ExprNode*>& tokens = list;
    std::vector<Value> values;
    std::vector<Open> ops;
    std::string error;
    auto nested = [] {
        return "the expression is nested too deeply (more than " + std::to_string(kMax) +
               " levels, a pair of parentheses counting as one)";
    };
    // Joins the two top values with the top operator.
    auto reduce = [&] {
        const Open o = ops.back();
        ops.pop_back();
        const Value r = values.back();
        values.pop_back();
        const Value l = values.back();
        values.pop_back();
        o.node->left = l.node;
        o.node->right = r.node;
        const int terms = l.level == o.kind ? l.terms + 1 : 2;
        const int depth = 1 + std::max(l.depth, r.depth);
        values.push_back({o.node, depth, o.kind, terms});
        if (depth <= kMax) return true;
        const bool product = o.kind == KIND_MUL;
        if (terms > kMax)
            error = product ? "the product has more than " + std::to_string(kMax) + " factors"
                            : "the sum has more than " + std::to_string(kMax) + " terms";
        else if (l.level == o.kind)
            error = (product ? "the product's " + std::to_string(terms) + " factors nest"
                             : "the sum's " + std::to_string(terms) + " terms nest") +
                    " more than " + std::to_string(kMax) +
                    " levels deep (each term one level, with the levels inside it)";
        else error = nested();
        return false;
    };
    auto reduce_to_open = [&] {
        while (ops.back().kind == KIND_ADD || ops.back().kind == KIND_MUL)
            if (!reduce()) return false;
        return true;
    };
    std::size_t t = 0;
    for (; t < tokens.size() && error.empty(); ++t) {
        ExprNode* e = tokens[t];
        tokens[t] = nullptr;
        switch (e->kind) {
            case KIND_ADD:
            case KIND_MUL: {
                bool ok = true;
                while (ok && !ops.empty() && (ops.back().kind == KIND_ADD || ops.back().kind == KIND_MUL) &&
                       ops.back().kind >= e->kind)
                    ok = reduce();
                ops.push_back({e, e->kind});
                break;
            }
            case KIND_FUNC1:
            case KIND_FUNC2:
                // Its "(" follows (check_shapes saw to it) and opens the call.
                ops.push_back({e, e->kind});
                ++t;  // the shared "(" node
                tokens[t] = nullptr;
                break;
            case KIND_OPEN: ops.push_back({nullptr, KIND_OPEN}); break;
            case KIND_COMMA:
                reduce_to_open();  // the first argument stays on the value stack
                break;
            case KIND_CLOSE: {
                if (!reduce_to_open()) break;
                const Open o = ops.back();
                ops.pop_back();
                if (o.kind == KIND_OPEN) {
                    Value& v = values.back();
                    v = {v.node, v.depth + 1, 0, 0};
                } else if (o.kind == KIND_FUNC1) {
                    Value& v = values.back();
                    o.node->left = v.node;
                    v = {o.node, v.depth + 1, 0, 0};
                } else {
                    const Value b = values.back();
                    values.pop_back();
                    Value& a = values.back();
                    o.node->left = a.node;
                    o.node->right = b.node;
                    a = {o.node, 1 + std::max(a.depth, b.depth), 0, 0};
                }
                if (values.back().depth > kMax) error = nested();
                break;
            }
            default: values.push_back({e, 1, 0, 0}); break;
        }
    }
    while (error.empty() && !ops.empty()) reduce();
    if (error.empty() && values.size() != 1) error = kStuck;
    if (error.empty()) {
        list.clear();
        list.push_back(values[0].node);
        return error;
    }
    std::vector<ExprNode*> owned;
    for (const Value& v : values) owned.push_back(v.node);
    for (const Open& o : ops)
        if (o.node) owned.push_back(o.node);
    for (; t < tokens.size(); ++t)
        if (tokens[t] && !is_punctuation(tokens[t]->kind)) owned.push_back(tokens[t]);
    list.swap(owned);
    return error;
}

// A first look at the bytes, without tokens or nodes, that refuses the texts whose tree
// is sure to pass the depth limit: a pair of parentheses (or a call) nested kMaxDepth deep,
// or a chain of one operator level with more than kMaxDepth operands (each operand is one
// more level). Every "(" , ")", ",", "+", "-", "^", "*" and "/" byte is that token (no
// number or name holds one), so the counts are exact; a text refused here is refused by
// the tree's build as well, and a long one is refused in the time of one pass.
std::string too_deep_at_a_glance(const char* text) {
    constexpr int kMax = Expression::kMaxDepth;
    struct Group {
        int add_ops = 0;  // "+", "-", "^" of the current argument: its sum has one more term
        int mul_run = 0;  // "*", "/" since the last of those: the product has one more factor
    };
    std::vector<Group> groups(1);
    for (const char* c = text; *c; ++c) {
        Group& g = groups.back();
        switch (*c) {
            case '(':
                if (static_cast<int>(groups.size()) >= kMax)
                    return "the expression is nested too deeply (more than " + std::to_string(kMax) +
                           " levels, a pair of parentheses counting as one)";
                groups.emplace_back();
                break;
            case ')':
                if (groups.size() > 1) groups.pop_back();
                break;
            case ',': g = Group{}; break;
            case '+':
            case '-':
            case '^':
                g.mul_run = 0;
                if (++g.add_ops >= kMax) return "the sum has more than " + std::to_string(kMax) + " terms";
                break;
            case '*':
            case '/':
                if (++g.mul_run >= kMax) return "the product has more than " + std::to_string(kMax) + " factors";
                break;
            default: break;
        }
    }
    return {};
}

}  // namespace

bool Expression::parse(const char* text) {
    if (!text) text = "";
    error_.clear();
    tokenizer_.set_source(text);
    for (ExprNode* e : pending_)
        if (e->kind != KIND_OPEN && e->kind != KIND_CLOSE && e->kind != KIND_COMMA) delete e;  // not the shared ones
    pending_.clear();

    const char* c = text;
    while (*c && std::isspace(static_cast<unsigned char>(*c))) ++c;
    if (!*c) {
        error_ = "the expression is empty";
        install_zero();
        return false;
    }

    error_ = too_deep_at_a_glance(c);
    if (!error_.empty()) {
        install_zero();
        return false;
    }

    // Only the last token can be blank (white space other than spaces after the last
    // delimiter); it is the number 0.
    bool ends_blank = false;
    Text token;
    while (tokenizer_.has_more()) {
        const int word = tokenizer_.next_token_or_delimiter(token);
        ends_blank = word < 0 && token.length() == 0;
        pending_.push_back(word >= 0 ? make_token(kWords[word]) : make_leaf(token));
    }

    error_ = check_shapes(pending_, ends_blank);
    if (error_.empty()) error_ = build_tree(pending_);

    if (!error_.empty() || pending_.size() != 1) {
        if (error_.empty()) error_ = kStuck;
        for (ExprNode* e : pending_)
            if (e->kind != KIND_OPEN && e->kind != KIND_CLOSE && e->kind != KIND_COMMA)
                delete e;  // not the shared ones
        pending_.clear();
        install_zero();
        return false;
    }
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

std::vector<NameAsNumber> names_read_as_numbers(const char* text) {
    std::vector<NameAsNumber> out;
    if (!text) return out;
    Tokenizer tokens;
    for (int n = 0; n < kDelimiterCount; ++n) tokens.add_delimiter(kWords[n].token);
    tokens.set_source(text);
    while (tokens.has_more()) {
        Text token = tokens.next_token();
        if (token.length() == 0 || !std::isalpha(static_cast<unsigned char>(token.at(0)))) continue;
        bool word = false;
        for (const Word& w : kWords) word = word || token.compare(w.token) == 0;
        if (word) continue;
        std::string name = token.c_str();
        bool seen = false;
        for (const NameAsNumber& e : out) seen = seen || e.name == name;
        if (!seen) out.push_back({name, static_cast<float>(atof_c(name.c_str()))});
    }
    return out;
}

std::string unknown_function_name(const char* text) {
    if (!text) return "";
    auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    const char* c = text;
    while (*c) {
        // A name starts with a letter that does not continue a number ("1e5", "2x").
        if (!letter(*c)) {
            ++c;
            continue;
        }
        const bool in_number = c != text && (digit(c[-1]) || c[-1] == '.');
        const char* start = c;
        while (letter(*c) || digit(*c)) ++c;
        if (in_number) continue;
        std::string name(start, static_cast<std::size_t>(c - start));
        const char* after = c;
        while (*after == ' ' || *after == '\t') ++after;
        if (*after != '(') continue;
        bool function = false;
        for (const Word& w : kWords)
            function = function || ((w.kind == KIND_FUNC1 || w.kind == KIND_FUNC2) && name == w.token);
        if (!function) return name;
    }
    return "";
}

}  // namespace lumenfold
