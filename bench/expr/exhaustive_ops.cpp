// Every float through the compiled program's sin, cos, sqrt and exp blocks against the scalar
// operations of expr/ops.h, bit for bit: 2^32 inputs each, on every core. Prints the
// mismatches (there must be none) and exits 1 when there is one.
#include "expr/expression.h"
#include "expr/ops.h"
#include "expr/program.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace lumenfold;

int main() {
    struct Case {
        const char* text;
        float (*scalar)(float);
    } cases[] = {{"sin(x)", ops::sin}, {"cos(x)", ops::cos}, {"sqrt(x)", ops::sqrt}, {"exp(x)", ops::exp}};
    int failures = 0;
    for (const Case& c : cases) {
        Expression e;
        if (!e.parse(c.text)) return 2;
        const Program p(e);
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
                        float want = c.scalar(x[t]);
                        if (std::memcmp(&want, &out[t], 4) != 0 && bad.fetch_add(1) < 10)
                            std::printf("%s: x = %a gives %a, not %a\n", c.text, x[t], out[t], want);
                    }
                }
            }
        };
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) pool.emplace_back(work);
        for (std::thread& t : pool) t.join();
        std::printf("%s: %llu mismatches over 2^32 floats\n", c.text, static_cast<unsigned long long>(bad.load()));
        if (bad.load()) ++failures;
    }
    return failures ? 1 : 0;
}
