// Every float through the compiled program's sin, cos, sqrt, exp, log and integer power
// blocks against the scalar operations of expr/ops.h, bit for bit: 2^32 inputs each, on every core, for every
// set of block kernels the processor runs. Prints the mismatches (there must be none) and
// exits 1 when there is one.
//
// exhaustive_ops [KERNELS [OPERATION...]]: KERNELS one of all (the default), portable,
// avx2, avx2_fma; OPERATION among sin, cos, sqrt, exp, log, pow2, pow3, pow8, pow-1, pow-2,
// pow-8, pow2.5, pow-0.5, 2pow, 0.9pow, powself (all by default).
#include "expr/expression.h"
#include "expr/ops.h"
#include "expr/program.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace lumenfold;

namespace {

struct Case {
    const char* name;
    const char* text;
    float (*scalar)(float);  // null: the tree evaluator
};
constexpr Case kCases[] = {{"sin", "sin(x)", ops::sin},
                           {"cos", "cos(x)", ops::cos},
                           {"sqrt", "sqrt(x)", ops::sqrt},
                           {"exp", "exp(x)", ops::exp},
                           {"log", "log(x)", ops::log},
                           // Powers by constant integers take their own road. They are checked
                           // against the tree evaluator: ops::pow with a constant exponent
                           // written here would be folded by the compiler (into 1 / x, say,
                           // which keeps a NaN's sign where the library's pow does not).
                           {"pow2", "x^2", nullptr},
                           {"pow3", "x^3", nullptr},
                           {"pow8", "x^8", nullptr},
                           {"pow-1", "x^(0-1)", nullptr},
                           {"pow-2", "x^(0-2)", nullptr},
                           {"pow-8", "x^(0-8)", nullptr},
                           // and the others as e^(b log a): every base, every exponent, both
                           {"pow2.5", "x^2.5", nullptr},
                           {"pow-0.5", "x^(0-0.5)", nullptr},
                           {"2pow", "2^x", nullptr},
                           {"0.9pow", "0.9^x", nullptr},
                           {"powself", "x^x", nullptr}};

struct Set {
    const char* name;
    Program::Kernels kernels;
};
constexpr Set kSets[] = {{"portable", Program::Kernels::portable},
                         {"avx2", Program::Kernels::avx2},
                         {"avx2_fma", Program::Kernels::avx2_fma}};

// The mismatches of one operation through one set of kernels over all 2^32 floats.
std::uint64_t mismatches(const Case& c, const Set& set) {
    Expression e;
    if (!e.parse(c.text)) return 1;
    const Program p(e, set.kernels);
    std::atomic<std::uint64_t> next{0}, bad{0};
    constexpr std::uint64_t kChunk = 1u << 20;
    auto work = [&] {
        constexpr int B = Program::kBlock;
        std::vector<float> x(B), out(B), scratch(p.scratch_floats() + 1);
        for (std::uint64_t s; (s = next.fetch_add(kChunk)) < (1ull << 32);) {
            for (std::uint64_t b = s; b < s + kChunk; b += B) {
                for (int t = 0; t < B; ++t) {
                    std::uint32_t u = static_cast<std::uint32_t>(b + static_cast<std::uint64_t>(t));
                    std::memcpy(&x[t], &u, 4);
                }
                p.run(x.data(), x.data(), x.data(), B, out.data(), scratch.data());
                for (int t = 0; t < B; ++t) {
                    float want = c.scalar ? c.scalar(x[t]) : e.evaluate_at(x[t], x[t], x[t]);
                    if (std::memcmp(&want, &out[t], 4) != 0 && bad.fetch_add(1) < 10)
                        std::printf("%s (%s): x = %a gives %a, not %a\n", c.text, set.name, static_cast<double>(x[t]),
                                    static_cast<double>(out[t]), static_cast<double>(want));
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
    return bad.load();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "all";
    auto wanted = [&](const char* name) {
        if (argc <= 2) return true;
        for (int a = 2; a < argc; ++a)
            if (std::strcmp(argv[a], name) == 0) return true;
        return false;
    };
    int failures = 0, runs = 0;
    for (const Set& set : kSets) {
        if (which != "all" && which != set.name) continue;
        if (!Program::supports(set.kernels)) {
            std::printf("%s: not run by this processor\n", set.name);
            continue;
        }
        for (const Case& c : kCases) {
            if (!wanted(c.name)) continue;
            const std::uint64_t bad = mismatches(c, set);
            ++runs;
            std::printf("%s (%s): %llu mismatches over 2^32 floats\n", c.text, set.name,
                        static_cast<unsigned long long>(bad));
            std::fflush(stdout);
            if (bad) ++failures;
        }
    }
    if (runs == 0) {
        std::printf(
            "nothing run: kernels are all, portable, avx2 or avx2_fma; operations sin, cos, sqrt, exp, log, pow2, "
            "pow3, pow8, pow-1, pow-2, pow-8, pow2.5, pow-0.5, 2pow, 0.9pow, powself\n");
        return 2;
    }
    return failures ? 1 : 0;
}
