// Fuzzes parse and evaluate. Besides crashes and sanitizer reports it stops on: a parse
// whose success and reason disagree; a malformed text the shape check let through to the
// reduction; a failed parse that does not leave the number 0; a tree whose printed form
// parses to a different tree; a compiled program that differs from the tree walk in any bit.
#include "expr/expression.h"
#include "expr/program.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace lumenfold;

namespace {
void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "fuzz_expr: %s for text '%s'\n", what, text.c_str());
    std::abort();
}

// Printed numbers with an exponent ("1e+10") re-tokenize at the sign, so the round trip
// holds only for trees whose numbers print without one.
bool prints_plainly(const ExprNode* n) {
    if (!n) return true;
    if (n->kind == KIND_NUMBER) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(n->value));
        return std::strchr(buf, 'e') == nullptr;
    }
    return prints_plainly(n->left) && prints_plainly(n->right);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The text up to the first zero byte, as a C string reaches parse.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();

    Expression e;
    bool ok = e.parse(text.c_str());
    if (ok != e.error().empty()) fail("success and reason disagree", text);
    if (!ok) {
        if (e.error() == "the expression cannot be reduced to one tree")
            fail("the shape check missed a malformed text", text);
        if (e.to_string() != "0") fail("a failed parse left a tree", text);
        if (e.evaluate(1, 2, 3) != 0.0f) fail("a failed parse does not evaluate to 0", text);
        return 0;
    }

    std::string printed = e.to_string();
    if (prints_plainly(e.root())) {
        Expression again;
        if (!again.parse(printed.c_str())) fail("the printed tree does not parse", text);
        if (again.to_string() != printed) fail("the printed tree parses differently", text);
    }

    static const float probes[] = {0.0f,  -0.0f, 1.0f,    -1.0f,    0.5f,      2.0f,
                                   -3.0f, 1e30f, -1e-30f, INFINITY, -INFINITY, NAN};
    constexpr int n = 3 * 4 * 4;
    float x[n], y[n], z[n], out[n];
    for (int t = 0; t < n; ++t) {
        x[t] = probes[t % 12];
        y[t] = probes[(t / 3) % 12];
        z[t] = probes[(t * 7 + 5) % 12];
    }
    Program p(e);
    std::string scratch_bytes(p.scratch_floats() * sizeof(float), '\0');
    float* scratch = p.scratch_floats() ? reinterpret_cast<float*>(scratch_bytes.data()) : nullptr;
    p.run(x, y, z, n, out, scratch);
    for (int t = 0; t < n; ++t) {
        float v = e.evaluate(x[t], y[t], z[t]);
        if (std::memcmp(&v, &out[t], sizeof v) != 0) fail("the compiled program differs from evaluate", text);
    }
    return 0;
}
