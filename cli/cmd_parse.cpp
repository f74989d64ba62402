// parse EXPR: the tree the expression language builds, fully parenthesised.
#include "cli.h"

#include "expr/expression.h"

#include <cstdio>

namespace lumenfold::cli {
namespace {
int run(const std::vector<std::string>& words) {
    Args a(words, {}, {});
    a.expect_positional(1);
    Expression e;
    e.parse_or_throw(a.positional()[0].c_str());
    std::printf("%s\n", e.to_string().c_str());
    return 0;
}
RegisterCommand reg("parse", "parse EXPR   (prints the tree fully parenthesised, e.g. ((2*x)^2))", run);
}  // namespace
}  // namespace lumenfold::cli
