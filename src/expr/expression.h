// The formula language: a delimiter-search tokenizer, a priority-reduction parser that
// turns the tokens into an ExprNode tree, and a single-precision evaluator.
//
// Precedence comes from one rule: every element of the work list has a priority (its kind
// code plus ten per enclosing open parenthesis) and the leftmost element of highest
// priority is reduced first. So "*" and "/" bind tighter than "+", "-" and "^" (the power
// operator shares the level of "+" and "-": 2*x^2 is (2*x)^2), all levels are
// left-associative, there is no unary minus (write 0-x), and any token that is not a
// delimiter word or x, y, z is a number read by atof (X is 0, 3x is 3, 1e-3 is 1 minus 3).
//
// Every operation computes in double from its float operands and rounds its result to
// float, so a value handed from a child to its parent is always a float.
#pragma once

#include "model/text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumenfold {

// Kind codes; a kind code is also the element's priority contribution during reduction.
enum : std::uint8_t {
    KIND_NUMBER = 0,
    KIND_X = 1,
    KIND_Y = 2,
    KIND_Z = 3,
    KIND_COMMA = 4,
    KIND_CLOSE = 5,
    KIND_ADD = 6,    // "+", "-", "^"
    KIND_MUL = 7,    // "*", "/"
    KIND_FUNC2 = 8,  // "max", "min"
    KIND_FUNC1 = 9,  // "exp", "sin", "cos", "log", "abs", "heavi", "sqrt"
    KIND_OPEN = 10,
};

// The operation of an operator or function node, as a code (for the compiled sampler and
// for printing); OP_NONE for numbers, variables and punctuation.
enum class OpCode : std::uint8_t {
    OP_NONE,
    OP_ADD,
    OP_SUB,
    OP_POW,
    OP_MUL,
    OP_DIV,
    OP_MAX,
    OP_MIN,
    OP_EXP,
    OP_SIN,
    OP_COS,
    OP_LOG,
    OP_ABS,
    OP_HEAVI,
    OP_SQRT,
};

// All operations share one signature: pointers to two float operands (one-argument
// functions read only a), result rounded to float.
using OpFn = float (*)(const float* a, const float* b);

// The operation of a code; null for OP_NONE.
OpFn op_function(OpCode code);
// The token of a code: "+", "sin", ...; "" for OP_NONE.
const char* op_token(OpCode code);

struct ExprNode {
    ExprNode* left = nullptr;   // owned
    ExprNode* right = nullptr;  // owned
    std::uint8_t kind = KIND_NUMBER;
    OpFn op = nullptr;
    float value = 0;
    OpCode code = OpCode::OP_NONE;

    ExprNode() = default;
    ExprNode(const ExprNode&) = delete;
    ExprNode& operator=(const ExprNode&) = delete;
    ~ExprNode();

    bool has_children() const { return left || right; }
};

// Splits a text into tokens at the first occurrence of any delimiter word.
class Tokenizer {
public:
    Tokenizer() = default;
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;
    ~Tokenizer();

    void add_delimiter(const char* word);
    // Copies the text and starts reading at its first byte.
    void set_source(const char* text);
    // Skips space bytes (only byte 32) and tells whether unread bytes remain.
    bool has_more();
    // The nearest delimiter when it starts at the read position, otherwise the text up to
    // it (or to the end); trimmed of white space. An empty token is skipped unless it is
    // the last one, which is returned empty.
    Text next_token();
    // As next_token, without copying a delimiter: returns its index, or -1 with the token
    // in `text`.
    int next_token_or_delimiter(Text& text);

    int delimiter_count() const { return count_; }
    const Text& delimiter(int n) const { return items_[n]; }

private:
    int capacity_ = 0;  // grows to 2 * capacity + 1 when full
    int count_ = 0;
    Text* items_ = nullptr;
    Text source_;
    int length_ = 0;
    int position_ = 0;
    // Each delimiter's length, and per first byte the delimiters that begin with it.
    std::vector<std::size_t> lengths_;
    std::vector<int> starting_[256];
};

class Expression {
public:
    // Registers the 17 delimiter words; the tree is a single number node 0, so evaluating
    // before any parse yields 0.
    Expression();
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;
    ~Expression();

    // Parses a zero-terminated text (null counts as empty). Returns true and installs the
    // text's tree when the text is well formed. Otherwise returns false, installs a
    // single number node 0 and keeps a short reason in error() ("unbalanced parenthesis",
    // "operator '+' needs an operand on both sides", "no unary minus: write 0-x", ...).
    // Terminates on every input.
    bool parse(const char* text);
    // The reason of the last failed parse; empty after a successful one.
    const std::string& error() const { return error_; }
    // parse, throwing ParseError with the reason when the text is malformed.
    void parse_or_throw(const char* text);

    // Stores x, y, z and returns the value of the tree. Allocates nothing and does not
    // change the tree; the const form evaluates without storing the variables.
    float evaluate(float x, float y, float z);
    float evaluate_at(float x, float y, float z) const;

    const ExprNode* root() const { return root_; }
    // The tree fully parenthesised: ((2*x)^2), sin(x), max(x,y); numbers as %.9g.
    std::string to_string() const;

    // The variable values of the last evaluate.
    float x = 0, y = 0, z = 0;

    // Deepest tree accepted; deeper texts are refused so that every walk of the tree
    // (evaluation, printing, compiling, freeing) stays well within the stack.
    static constexpr int kMaxDepth = 4000;

private:
    void install_zero();

    Tokenizer tokenizer_;
    std::vector<ExprNode*> pending_;
    ExprNode* root_ = nullptr;
    std::string error_;
};

// The fully parenthesised form of a subtree (see Expression::to_string).
std::string tree_to_string(const ExprNode* node);

// A token that begins with a letter but names no function or variable, so that the
// language reads it as a number: "pi", "e", "X" and "xy" are 0, "inf" is infinity.
struct NameAsNumber {
    std::string name;
    float value;
};
// Such tokens of a text, tokenised as parse does, each once, in order of first appearance.
std::vector<NameAsNumber> names_read_as_numbers(const char* text);
// The first name written as a function call ("sni(x)", "sinn (x)", "Sin(x)") that is not a
// function of the language, exactly as typed; empty when there is none.
std::string unknown_function_name(const char* text);

}  // namespace lumenfold
