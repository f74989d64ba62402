// make-points: our own sample clouds, deterministic for a seed.
#include "cli.h"

#include <cstdio>

namespace lumenfold::cli {
namespace {
int run(const std::vector<std::string>& words) {
    Args a(words, {"--out", "--count", "--seed"}, {});
    a.expect_positional(1);
    std::fprintf(stderr, "make-points is not built yet\n");
    return 1;
}
RegisterCommand reg("make-points", "make-points SHAPE --out F.pts [--count N] [--seed S]   (dinosaur, sphere, torus)", run);
}  // namespace
}  // namespace lumenfold::cli
