// The formula language: tokenizing, the trees the priority reduction builds, evaluation
// in single precision, and the refusal of malformed text.
#include "model/field_text.h"
#include "expr/expression.h"
#include "model/text.h"
#include "model/errors.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace lumenfold {
namespace {

// Feeds formula texts to the parser and checks the result through three outlets: the tree printed
// with explicit parentheses, the float it evaluates to, and the message left when the text is
// refused. The lower layers, number reading and token splitting, are tested first, because their
// rules explain trees such as (1-3) for 1e-3. Hand-written tables fix the grammar, a second small
// parser confirms it on random texts, and random characters probe termination. One Expression may
// be parsed into again and again: a success replaces the tree and clears the message, a failure
// leaves the number 0.
std::string tree_of(const char* text) {
    Expression e;
    EXPECT_TRUE(e.parse(text)) << "'" << text << "': " << e.error();
    return e.to_string();
}

TEST(Text, HugeCountsClampWithoutOverflow) {
    Text t("abcdef");
    // Adding the start 2 to INT_MAX would overflow an int, so the count has to be cut to the four
    // characters that remain.
    EXPECT_STREQ(t.mid(2, INT_MAX).c_str(), "cdef");
    EXPECT_STREQ(t.right(INT_MAX).c_str(), "abcdef");
}

TEST(Numbers, ReadLikeAtofInTheCLocale) {
    struct Case {
        const char* text;
        double want;
    };
    // The longest leading part that forms a number counts and the rest is ignored: 1e has an
    // exponent mark without digits, so only the 1 is read. Without such a part the value is 0,
    // which is why unknown words in a formula become 0.
    const Case cases[] = {{"0.5", 0.5}, {"1 2", 1.0}, {"1e", 1.0}, {"2.5e2", 250.0}, {"0x10", 16.0},
                          {"abc", 0.0}, {"", 0.0},    {" 7", 7.0}, {"3x", 3.0}};
    for (const Case& c : cases) EXPECT_EQ(atof_c(c.text), c.want) << c.text;
    EXPECT_TRUE(std::isinf(atof_c("inf")));
    EXPECT_TRUE(std::isnan(atof_c("nan")));
    EXPECT_EQ(atof_c(nullptr), 0.0);
}

TEST(Tokenizer, SplitsAtTheNearestDelimiterAndTrims) {
    Expression e;  // registers the delimiters
    Tokenizer t;
    const char* words[] = {"exp", "sin", "cos", "log", "abs", "heavi", "sqrt", "max", "min",
                           "+",   "-",   "*",   "/",   "^",   "(",     ")",    ","};
    for (const char* w : words) t.add_delimiter(w);
    // Nine function words and eight symbols make 17.
    EXPECT_EQ(t.delimiter_count(), 17);
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    // The nearest delimiter ends a token even inside a word or a number, so 1e-3 gives three
    // tokens and expo gives two. Blanks are treated differently by position: a tab after the last
    // operator yields an empty token, plain spaces there yield none.
    const Case cases[] = {
        {"sin(x)*2", {"sin", "(", "x", ")", "*", "2"}},
        {"  1 2 + x", {"1 2", "+", "x"}},  // text between delimiters is one token, spaces included
        {"expo", {"exp", "o"}},            // delimiter words are found inside longer words
        {"1e-3", {"1e", "-", "3"}},
        {"\tx\t", {"x"}},          // tabs are trimmed, not skipped
        {"x+\t", {"x", "+", ""}},  // a blank last token comes back empty
        {"x+ ", {"x", "+"}},       // trailing spaces are skipped
        {"(\t)", {"(", ")"}},      // a blank token between delimiters is dropped
        {"", {}},
    };
    for (const Case& c : cases) {
        // Setting a new source must restart the scan, since the same tokenizer serves every case.
        t.set_source(c.text);
        std::vector<std::string> got;
        while (t.has_more()) got.push_back(t.next_token().c_str());
        EXPECT_EQ(got, c.tokens) << "'" << c.text << "'";
    }
}

TEST(Parser, BuildsTheTreesOfThePriorityRule) {
    struct Case {
        const char* text;
        const char* tree;
    };
    // The levels are only two, each grouping from the left. In x+y^2 the plus comes first at the
    // shared level, giving ((x+y)^2), while in x^2*2 the product binds tighter, giving (x^(2*2)).
    // Redundant parentheses leave no trace in the tree, so ((x)) prints as x.
    const Case cases[] = {
        {"x*x+y*y", "((x*x)+(y*y))"},
        {"x-y-z", "((x-y)-z)"},
        {"x/y/2", "((x/y)/2)"},
        {"2*x^2", "((2*x)^2)"},  // "^" shares the level of "+" and "-"
        {"x^2*2", "(x^(2*2))"},
        {"x+y^2", "((x+y)^2)"},
        {"2^3^2", "((2^3)^2)"},
        {"sqrt(x*x+y*y)-1", "(sqrt(((x*x)+(y*y)))-1)"},
        {"sin(z)", "sin(z)"},
        {"(z)", "z"},
        {"z*2", "(z*2)"},
        {"max(x,y)", "max(x,y)"},
        {"min(sin(x),cos(y))", "min(sin(x),cos(y))"},
        {"max(x+1,y)*2", "(max((x+1),y)*2)"},
        {"((x))", "x"},
        {" x  *  ( y + z ) ", "(x*(y+z))"},
        {"\tx\t", "x"},
        {"1e-3", "(1-3)"},
        {"1e+3", "(1+3)"},
        {"2.5e2", "250"},
        {"3x", "3"},
        {"X", "0"},
        {"Sin", "0"},  // unknown words are numbers
        {"0.1", "0.100000001"},
        {"x-(y-z)", "(x-(y-z))"},
        {"(2)*x", "(2*x)"},
        {"heavi(x-1)+abs(x)", "(heavi((x-1))+abs(x))"},
        {"exp(log(x))/sqrt(2)", "(exp(log(x))/sqrt(2))"},
        {"max(min(x,y),max(y,z))", "max(min(x,y),max(y,z))"},
        {"x+\t", "(x+0)"},  // the empty last token is the number 0
        {"nan", "nan"},
        {"inf*x", "(inf*x)"},
        {"1 2", "1"},
        {"x*y*z/2-1", "((((x*y)*z)/2)-1)"},
        {"sin((x))", "sin(x)"},
        {"cos(x)^2+sin(x)^2", "(((cos(x)^2)+sin(x))^2)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tree_of(c.text), c.tree) << "'" << c.text << "'";
    }
}

// An independent reading of the same precedence: a recursive descent over the token list
// with two left-associative levels ("+ - ^" below "* /"), for random texts with few
// parentheses, compared tree for tree with the priority reduction.
struct Descent {
    // Must be a well-formed token list, as the generator below makes it: the methods step over
    // parentheses and commas without checking them.
    std::vector<std::string> tok;
    // Index of the next unread token, shared by the three methods; each leaves it just past what
    // it has read.
    std::size_t p = 0;
    // Reads one leaf, group or call and returns its printed form. A group returns its inner text
    // unchanged, because the operations inside already carry their own parentheses.
    std::string primary() {
        const std::string& t = tok[p++];
        if (t == "(") {
            std::string inner = sum();
            ++p;  // ")"
            return inner;
        }
        // Just the function words that the random generator emits are known here; a new one there
        // needs a branch here, or it would be returned as a leaf.
        if (t == "sin" || t == "sqrt" || t == "abs") {
            // Steps over the opening parenthesis; the increment after the argument steps over the
            // closing one.
            ++p;
            std::string a = sum();
            ++p;
            return t + "(" + a + ")";
        }
        if (t == "max" || t == "min") {
            ++p;
            std::string a = sum();
            ++p;
            std::string b = sum();
            ++p;
            return t + "(" + a + "," + b + ")";
        }
        return t;
    }
    // Folds from the left: after each operator the text so far becomes the left operand, so x*y/z
    // turns into (x*y) and then ((x*y)/z).
    std::string product() {
        std::string l = primary();
        while (p < tok.size() && (tok[p] == "*" || tok[p] == "/")) {
            std::string op = tok[p++];
            l = "(" + l + op + primary() + ")";
        }
        return l;
    }
    // Each operand is a whole product, which makes * and / bind tighter. For x-y^2*z the text
    // grows from x to (x-y) and then to ((x-y)^(2*z)).
    std::string sum() {
        std::string l = product();
        while (p < tok.size() && (tok[p] == "+" || tok[p] == "-" || tok[p] == "^")) {
            std::string op = tok[p++];
            l = "(" + l + op + product() + ")";
        }
        return l;
    }
};

// Declared ahead because operands and sums call each other.
void random_operand(std::mt19937& rng, int depth, std::vector<std::string>& out);
// Appends one to four operands with a random operator between neighbours, so the list never starts
// or ends with an operator.
void random_sum(std::mt19937& rng, int depth, std::vector<std::string>& out) {
    static const char* ops[] = {"+", "-", "^", "*", "/"};
    int terms = 1 + static_cast<int>(rng() % 4);
    for (int t = 0; t < terms; ++t) {
        if (t) out.push_back(ops[rng() % 5]);
        random_operand(rng, depth, out);
    }
}
void random_operand(std::mt19937& rng, int depth, std::vector<std::string>& out) {
    // Every leaf is a single token that prints exactly as written; a leaf such as 0.1 would print
    // as 0.100000001 and break the comparison.
    static const char* leaves[] = {"x", "y", "z", "2", "3"};
    // Of eight picks, four give a leaf, one a group, two a one-argument call and one a
    // two-argument call. Below depth 3 a leaf is forced, which ends the recursion.
    int pick = depth > 3 ? 0 : static_cast<int>(rng() % 8);
    if (pick <= 3) {
        out.push_back(leaves[rng() % 5]);
    } else if (pick == 4) {
        out.push_back("(");
        random_sum(rng, depth + 1, out);
        out.push_back(")");
    } else if (pick <= 6) {
        out.push_back(pick == 5 ? "sin" : "abs");
        out.push_back("(");
        random_sum(rng, depth + 1, out);
        out.push_back(")");
    } else {
        out.push_back(rng() % 2 ? "max" : "min");
        out.push_back("(");
        random_sum(rng, depth + 1, out);
        out.push_back(",");
        random_sum(rng, depth + 1, out);
        out.push_back(")");
    }
}

TEST(Parser, AgreesWithATwoLevelDescentOnRandomTexts) {
    // A fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    Expression e;
    for (int n = 0; n < 2000; ++n) {
        std::vector<std::string> tokens;
        random_sum(rng, 0, tokens);
        std::string text;
        // Random spaces must not change the tree. They cannot join two leaves, because an
        // operator, comma or parenthesis always stands between them.
        for (const std::string& t : tokens) text += t + (rng() % 3 == 0 ? " " : "");
        // The second parser gets the token list directly, so a mistake in splitting the text shows
        // up as a difference too.
        Descent d{tokens};
        ASSERT_TRUE(e.parse(text.c_str())) << text << ": " << e.error();
        ASSERT_EQ(e.to_string(), d.sum()) << text;
    }
}

TEST(Parser, RefusesMalformedTextWithAReason) {
    struct Case {
        const char* text;
        const char* reason;  // a part of the message
    };
    // Neighbouring cases fix which reason wins. A leading minus gets its own advice, while a
    // leading * is an operator without an operand. The text expo contains exp with no parenthesis
    // after it, whereas Sin is a number, so Sin(x) is two operands side by side.
    const Case cases[] = {
        {"", "empty"},
        {"   \t ", "empty"},
        {"-x", "no unary minus: write 0-x"},
        {"x*-y", "no unary minus: write 0-x"},
        {"x+", "operator '+' needs an operand on both sides"},
        {"x+ ", "operator '+' needs an operand on both sides"},
        {"*x", "operator '*' needs an operand on both sides"},
        {"x*/y", "operator '/' needs an operand on both sides"},
        {"(x+1", "unbalanced parenthesis"},
        {"x+1)", "unbalanced parenthesis"},
        {")x(", "unbalanced parenthesis"},
        {"((x)", "unbalanced parenthesis"},
        {"x,y", "comma outside a function call"},
        {"(x,y)", "comma outside a function call"},
        {"sin", "function 'sin'"},
        {"sin x", "function 'sin'"},
        {"expo", "function 'exp'"},
        {"x+max", "function 'max'"},
        {"(sin)(x)", "function 'sin'"},
        {"max(x)", "function 'max' needs two arguments"},
        {"max(x,)", "function 'max' needs two arguments"},
        {"max(x,y,z)", "function 'max' takes two arguments"},
        {"sin(x,y)", "function 'sin' takes one argument"},
        {"()", "empty parentheses"},
        {"(+)", "operator '+' needs an operand on both sides"},
        {"(x)(y)", "two operands side by side"},
        {"sin(x)(y)", "two operands side by side"},
        {"2(x)", "two operands side by side"},
        {"Sin(x)", "two operands side by side"},
        {"sin(x)\r\n", "the blank text at the end reads as the number 0"},  // the blank last token is a number
        {"x*(y)\t", "remove the trailing line break or tab"},
    };
    for (const Case& c : cases) {
        Expression e;
        // Parsing a good text first gives the refusal something to clear: a leftover x+1 would
        // evaluate to 6 at x = 5, not 0.
        ASSERT_TRUE(e.parse("x+1"));
        EXPECT_FALSE(e.parse(c.text)) << "'" << c.text << "'";
        EXPECT_NE(e.error().find(c.reason), std::string::npos) << "'" << c.text << "': " << e.error();
        // The failed parse leaves the number 0, not the previous tree.
        EXPECT_EQ(e.to_string(), "0") << c.text;
        EXPECT_EQ(e.evaluate(5, 5, 5), 0.0f);
        EXPECT_THROW(e.parse_or_throw(c.text), ParseError);
    }
    Expression e;
    // A null text is refused like malformed text, and the next success must also wipe the message
    // it left.
    EXPECT_FALSE(e.parse(nullptr));
    EXPECT_TRUE(e.parse("x"));
    EXPECT_TRUE(e.error().empty());
}

TEST(Parser, PointsOutNamesReadAsNumbersAndMisspeltFunctions) {
    struct Case {
        const char* text;
        std::vector<std::string> numbers;  // names read as numbers, in order
        const char* unknown;               // the misspelt function, as typed
    };
    // Names are listed once, in order of first appearance, so e^x+pi-e gives e and pi. The two
    // functions look at different units: sinn splits into sin and n, so n is the name read as a
    // number, while the misspelt function is the whole word. In abs2 the remainder 2 is a proper
    // number and is not listed.
    const Case cases[] = {
        {"sin(x)*max(x,y)+sqrt(z)", {}, ""},
        {"pi*x", {"pi"}, ""},
        {"e^x+pi-e", {"e", "pi"}, ""},
        {"x+Y", {"Y"}, ""},
        {"xy+1e-3", {"xy"}, ""},  // one name, not x times y; 1e is a number
        {"inf*x", {"inf"}, ""},
        {"sni(x)", {"sni"}, "sni"},
        {"sinn (x)", {"n"}, "sinn"},
        {"Sin(x)", {"Sin"}, "Sin"},
        {"abs2(x)", {}, "abs2"},
        {"2e(x)", {}, ""},  // a number followed by a group, no name
        {"sin (x) + heavi(y)", {}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const NameAsNumber& n : names_read_as_numbers(c.text)) {
            names.push_back(n.name);
            // The value is the one the parser gives the token.
            Expression e;
            // With every variable at 1, a name wrongly taken for a variable would evaluate to 1
            // and differ from a reported 0.
            if (e.parse(n.name.c_str())) EXPECT_EQ(e.evaluate(1, 1, 1), n.value) << n.name;
        }
        EXPECT_EQ(names, c.numbers) << c.text;
        EXPECT_EQ(unknown_function_name(c.text), c.unknown) << c.text;
    }
    // There is no built-in constant pi: the name has the value 0, which is what makes pointing it
    // out useful.
    EXPECT_EQ(names_read_as_numbers("pi")[0].value, 0.0f);
    EXPECT_TRUE(std::isinf(names_read_as_numbers("inf")[0].value));
    EXPECT_TRUE(names_read_as_numbers(nullptr).empty());
    EXPECT_EQ(unknown_function_name(nullptr), "");
}

TEST(Parser, RefusesTreesDeeperThanTheLimitWithTheReason) {
    // The expected messages spell out 4000, so a change of this constant has to be carried into
    // them as well.
    const int limit = Expression::kMaxDepth;
    auto repeat = [](const std::string& w, int n) {
        std::string s;
        for (int k = 0; k < n; ++k) s += w;
        return s;
    };
    struct Case {
        std::string text;
        const char* refused_with;  // null: accepted
    };
    // The cases stand close to the boundary: limit - 1 repeats after the first x make exactly
    // limit operands and pass, one more is refused. Since + - ^ share a level, each repeat of -x^y
    // adds two operands to the same chain. Two products of 3999 factors joined by a plus pass,
    // because the count is kept for each chain and not for the whole text.
    const Case cases[] = {
        // A flat chain is one level per operand: the limit is on the number of operands.
        {"x" + repeat("+x", limit - 1), nullptr},
        {"x" + repeat("+x", limit), "the sum has more than 4000 terms"},
        {"x" + repeat("-x^y", limit), "the sum has more than 4000 terms"},
        {"x" + repeat("*x", limit), "the product has more than 4000 factors"},
        {"1+x" + repeat("/x", limit + 5), "the product has more than 4000 factors"},
        // Parentheses count as levels, as do calls.
        {repeat("(", limit - 1) + "x" + repeat(")", limit - 1), nullptr},
        {repeat("(", limit + 1) + "x" + repeat(")", limit + 1), "nested too deeply (more than 4000 levels"},
        {repeat("(", 65000) + "x" + repeat(")", 65000), "nested too deeply"},
        {repeat("sin(", limit + 1) + "x" + repeat(")", limit + 1), "nested too deeply"},
        {repeat("max(x,", limit) + "y" + repeat(")", limit), "nested too deeply"},
        {repeat("(x+", limit) + "y" + repeat(")", limit), "nested too deeply"},
        // Within the depth limit shape errors come first; past it the depth is said at once.
        {repeat("(", 3000) + "x", "'(' is never closed"},
        {repeat("(", 1 << 20), "nested too deeply"},
        // Operands are counted per chain: a comma, a "+" or a group starts another one.
        {"max(" + repeat("x*", limit - 2) + "x," + repeat("x*", limit - 2) + "x)", nullptr},
        {"x" + repeat("*x", limit - 2) + "+x" + repeat("*x", limit - 2), nullptr},
        {repeat("x+", 3000) + "(" + repeat("x+", 3000) + "x)", nullptr},
        {repeat("(x)+", limit) + "x", "the sum has more than 4000 terms"},
    };
    // The same object takes every case in turn, so very deep trees and refusals must also be
    // replaced cleanly by the next parse.
    Expression e;
    for (const Case& c : cases) {
        const bool ok = e.parse(c.text.c_str());
        if (!c.refused_with) {
            // Some of these texts run to a million characters, so messages quote only the first
            // 40.
            EXPECT_TRUE(ok) << c.text.substr(0, 40) << ": " << e.error();
            continue;
        }
        EXPECT_FALSE(ok) << c.text.substr(0, 40);
        EXPECT_NE(e.error().find(c.refused_with), std::string::npos) << c.text.substr(0, 40) << ": " << e.error();
        EXPECT_EQ(e.to_string(), "0");
    }
    // Deep parentheses alone do not deepen the tree.
    ASSERT_TRUE(e.parse((repeat("(", 3000) + "x" + repeat(")", 3000)).c_str()));
    EXPECT_EQ(e.to_string(), "x");
    ASSERT_TRUE(e.parse(("x" + repeat("+x", 500)).c_str()));
    // One leading x and 500 more, each equal to 1, add up to 501.
    EXPECT_EQ(e.evaluate(1, 0, 0), 501.0f);
}

TEST(Parser, TerminatesOnRandomBytes) {
    std::mt19937 rng(11);
    // Letters, digits and symbols are chosen so that function words, numbers and operators arise
    // by chance far more often than from arbitrary bytes.
    const char alphabet[] = "xyz(),+-*/^ 0123.e\tsinmaxcoqrtlgbhv";
    Expression e;
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        // Lengths run from 0 to 23, so the empty text is tried as well.
        int len = static_cast<int>(rng() % 24);
        // One is taken off the array size to leave out the terminating zero, which would cut the
        // text short.
        for (int c = 0; c < len; ++c) text += alphabet[rng() % (sizeof alphabet - 1)];
        bool ok = e.parse(text.c_str());
        // The returned flag and the message must agree: an empty message means success and a
        // filled one means refusal.
        EXPECT_EQ(ok, e.error().empty()) << text;
        if (!ok) {
            EXPECT_EQ(e.to_string(), "0") << text;
        }
        // This general message would mean that a malformed text reached the reduction and got
        // stuck there; each refusal should name a specific reason instead.
        EXPECT_NE(e.error(), "the expression cannot be reduced to one tree") << text;
        (void)e.evaluate(0.5f, -1.0f, 2.0f);
    }
}

// --- evaluation ----------------------------------------------------------------------------

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Evaluate, IsZeroBeforeAnyParse) {
    Expression e;
    EXPECT_EQ(e.to_string(), "0");
    EXPECT_EQ(e.evaluate(1, 2, 3), 0.0f);
    // Very different variables still give 0, so the initial tree is a constant and not one of the
    // variables.
    EXPECT_EQ(e.evaluate(-7, 0, 1e30f), 0.0f);
}

TEST(Evaluate, FollowsTheOperationRules) {
    const float inf = INFINITY;
    struct Case {
        const char* text;
        float x, y, z;
        float want;  // NaN: any NaN
    };
    // Division gives 0 for a zero or NaN numerator whatever the zero denominator would do, so 0/0
    // is 0, while 1/0 stays infinite. Comparisons with NaN are false, which makes max and min
    // depend on operand order: max(NaN,4) is 4 but max(4,NaN) is NaN. Powers of a negative base
    // work for whole exponents, (-8)^3 = -512, and give NaN for 0.5.
    const Case cases[] = {
        {"x/y", 0, 0, 0, 0.0f},
        {"x/y", 1, 0, 0, inf},
        {"x/y", -1, 0, 0, -inf},
        {"x/y", 0, 5, 0, 0.0f},
        {"x/y", NAN, 0, 0, 0.0f},  // a NaN numerator also gives 0
        {"x/y", 3, NAN, 0, NAN},
        {"heavi(x)", 0, 0, 0, 0.0f},
        {"heavi(x)", 0.001f, 0, 0, 1.0f},
        {"heavi(x-1)", 1, 0, 0, 0.0f},
        {"heavi(x)", NAN, 0, 0, 0.0f},
        {"sqrt(x)", -1, 0, 0, NAN},
        {"log(x)", 0, 0, 0, -inf},
        {"log(x)", -1, 0, 0, NAN},
        {"abs(x)", -2, 0, 0, 2.0f},
        {"abs(x)", 3, 0, 0, 3.0f},
        {"x^0.5", 2, 0, 0, static_cast<float>(std::sqrt(2.0))},
        {"(0-8)^y", 0, 0.5f, 0, NAN},
        {"(0-8)^y", 0, 3.0f, 0, -512.0f},
        {"max(x,y)", 3, 4, 0, 4.0f},
        {"min(x,y)", 3, 4, 0, 3.0f},
        {"max(x,y)", NAN, 4, 0, 4.0f},  // strict tests pick the second alternative
        {"min(x,y)", NAN, 4, 0, NAN},
        {"max(x,y)", 4, NAN, 0, NAN},
        {"2*x^2", 3, 0, 0, 36.0f},
        {"x+y*z", 1, 2, 3, 7.0f},
        {"exp(x)", 0, 0, 0, 1.0f},
        {"cos(x)", 0, 0, 0, 1.0f},
        {"sin(x)", 0, 0, 0, 0.0f},
        {"1e-3", 0, 0, 0, -2.0f},
        {"X", 9, 9, 9, 0.0f},
    };
    for (const Case& c : cases) {
        Expression e;
        ASSERT_TRUE(e.parse(c.text)) << c.text;
        float v = e.evaluate(c.x, c.y, c.z);
        // The sign and payload of a NaN may differ between platforms, so any NaN is accepted;
        // other results must match in every bit, which also catches -0 in place of 0.
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(v)) << c.text << " gave " << v;
        else EXPECT_TRUE(same_bits(v, c.want)) << c.text << " at " << c.x << "," << c.y << " gave " << v;
        // Compared by bits because some cases pass NaN, which is not equal to itself.
        EXPECT_TRUE(same_bits(e.x, c.x) && same_bits(e.y, c.y) && same_bits(e.z, c.z));  // the variables are kept
    }
}

TEST(Evaluate, RoundsEveryOperationToFloatFromDoubleArithmetic) {
    // sin of the operand widened to double, then rounded once: differs from sinf in the
    // last bit for some inputs, so compare against the double library call.
    Expression e;
    ASSERT_TRUE(e.parse("sin(x)+cos(y)*exp(z)"));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-20.0f, 20.0f);
    for (int n = 0; n < 2000; ++n) {
        // Dividing by 4 keeps z within -5 to 5, so exp(z) stays below about 149 and the sum is not
        // swamped by one huge term.
        float x = u(rng), y = u(rng), z = u(rng) / 4;
        float s = static_cast<float>(std::sin(static_cast<double>(x)));
        float c = static_cast<float>(std::cos(static_cast<double>(y)));
        float ex = static_cast<float>(std::exp(static_cast<double>(z)));
        // Repeats the tree step by step: the product is rounded to float before the sum sees it.
        // Rounding once at the end could give a different last bit.
        float prod = static_cast<float>(static_cast<double>(c) * static_cast<double>(ex));
        float want = static_cast<float>(static_cast<double>(s) + static_cast<double>(prod));
        ASSERT_TRUE(same_bits(e.evaluate(x, y, z), want)) << x << " " << y << " " << z;
    }
    // An intermediate handed to the parent is a float: (x*x)/x is not x for large x.
    ASSERT_TRUE(e.parse("x*x/x"));
    // The square 1e60 exceeds the float range and becomes infinity, which the division cannot
    // undo; in double the result would be about 1e30.
    EXPECT_EQ(e.evaluate(1e30f, 0, 0), INFINITY);
    ASSERT_TRUE(e.parse("x+1-x"));
    // Floats near 1e8 are 8 apart, so adding 1 rounds back to 1e8 and the difference is 0; a
    // double intermediate would give 1.
    EXPECT_EQ(e.evaluate(1e8f, 0, 0), 0.0f);
}

}  // namespace
}  // namespace lumenfold
