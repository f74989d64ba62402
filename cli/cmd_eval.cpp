// eval EXPR X Y Z: the value of the expression at one point, in single precision.
#include "cli.h"

#include "expr/expression.h"

#include <cmath>
#include <cstdio>

namespace lumenfold::cli {
namespace {
int run(const std::vector<std::string>& words) {
    Args a(words, {}, {});
    a.expect_positional(4);
    const std::vector<std::string>& p = a.positional();
    float x = parse_float(p[1], "X"), y = parse_float(p[2], "Y"), z = parse_float(p[3], "Z");
    Expression e;
    e.parse_or_throw(p[0].c_str());
    float v = e.evaluate(x, y, z);
    if (std::isnan(v)) std::printf("nan\n");  // whatever the NaN's sign bit
    else std::printf("%.9g\n", static_cast<double>(v));
    return 0;
}
RegisterCommand reg("eval", "eval EXPR X Y Z   (prints the value at (X, Y, Z))", run);
}  // namespace
}  // namespace lumenfold::cli
