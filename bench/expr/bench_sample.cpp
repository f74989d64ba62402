// Sampling sin(x*y)*cos(z)+sqrt(x*x+y*y+z*z) on n^3 nodes of [-1, 1]^3, in time per node:
// our batched sampler on one thread and on every core, a hand-written loop with the same
// float/double rounding as a floor, and muparser's bulk evaluation (double precision,
// OpenMP) as the peer when it is installed.
#include "expr/expression.h"
#include "expr/program.h"
#include "expr/sampler.h"
#include "model/signals.h"
#include "model/work_context.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#ifdef LUMENFOLD_HAVE_MUPARSER
#include <muParser.h>
#include <omp.h>
#endif

namespace {

using namespace lumenfold;

constexpr const char* kText = "sin(x*y)*cos(z)+sqrt(x*x+y*y+z*z)";

// Every thread the process may use (OMP_NUM_THREADS, the CPU affinity), as the sampler
// and its peer are given them.
int all_cores() { return available_threads(); }

// The context of a thread argument: 1 for the calling thread, 0 for every thread.
const WorkContext& context_of(std::int64_t threads) { return threads == 1 ? serial_context() : default_context(); }

void per_node(benchmark::State& state, double nodes) {
    state.counters["per_node"] =
        benchmark::Counter(nodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["threads"] = static_cast<double>(state.range(1) == 0 ? all_cores() : state.range(1));
}

void BM_Sampler(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const WorkContext& ctx = context_of(state.range(1));
    Expression e;
    if (!e.parse(kText)) state.SkipWithError("parse failed");
    Ftn3D f;
    f.reset(Mesh3D(n, n, n, -1, 1, -1, 1, -1, 1, 0));
    for (auto _ : state) {
        sample_function(e, f, ctx);
        benchmark::DoNotOptimize(f.values.data);
        benchmark::ClobberMemory();
    }
    per_node(state, static_cast<double>(n) * n * n);
}

// The same arithmetic written out by hand, x outermost: what a compiled formula costs.
void BM_HandWritten(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Ftn3D f;
    f.reset(Mesh3D(n, n, n, -1, 1, -1, 1, -1, 1, 0));
    auto r = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    for (auto _ : state) {
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j) {
                float* row = &f.values.at(0, j, k);
                const double y = f.mesh.coord_y(j), z = f.mesh.coord_z(k);
                for (int i = 0; i < n; ++i) {
                    const double x = f.mesh.coord_x(i);
                    double s = r(std::sin(r(x * y))), c = r(std::cos(z));
                    double q = r(std::sqrt(r(r(r(x * x) + r(y * y)) + r(z * z))));
                    row[i] = static_cast<float>(r(s * c) + q);
                }
            }
        benchmark::DoNotOptimize(f.values.data);
        benchmark::ClobberMemory();
    }
    state.counters["per_node"] = benchmark::Counter(
        static_cast<double>(n) * n * n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// More formulas, each beside a hand-written loop with the same rounding (every operation
// in double from float operands, rounded to float): range(0) picks the formula, 1 a
// sphere's distance (arithmetic and sqrt), 2 exp and sin of expressions in x, 3 log and
// cos, 4 a Gaussian times a sine of y alone (once per row), 5 the Gaussian with squares
// written as powers, 6 a sharp Gaussian (most of its values underflow to 0), 7 a power
// with a variable exponent.
constexpr const char* kMore[] = {"",
                                 "sqrt(x*x+y*y+z*z)-0.5",
                                 "exp(x*y-z)*sin(3*x)+y*z",
                                 "log(x*x+y*y+1)*cos(x*z)",
                                 "exp(0-(x*x+y*y+z*z))*sin(5*y)",
                                 "exp(0-(x^2+y^2+z^2))",
                                 "exp(0-50*(x*x+y*y+z*z))",
                                 "(x*x+1)^(y+z)"};

void BM_SamplerMore(benchmark::State& state) {
    const int n = static_cast<int>(state.range(1));
    const WorkContext& ctx = context_of(state.range(2));
    Expression e;
    if (!e.parse(kMore[state.range(0)])) state.SkipWithError("parse failed");
    Ftn3D f;
    f.reset(Mesh3D(n, n, n, -1, 1, -1, 1, -1, 1, 0));
    for (auto _ : state) {
        sample_function(e, f, ctx);
        benchmark::DoNotOptimize(f.values.data);
        benchmark::ClobberMemory();
    }
    state.counters["per_node"] = benchmark::Counter(
        static_cast<double>(n) * n * n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_HandWrittenMore(benchmark::State& state) {
    const int formula = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    Ftn3D f;
    f.reset(Mesh3D(n, n, n, -1, 1, -1, 1, -1, 1, 0));
    auto r = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    for (auto _ : state) {
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j) {
                float* row = &f.values.at(0, j, k);
                const double y = f.mesh.coord_y(j), z = f.mesh.coord_z(k);
                if (formula == 1) {
                    const double yy = r(y * y), zz = r(z * z);
                    for (int i = 0; i < n; ++i) {
                        const double x = f.mesh.coord_x(i);
                        row[i] = static_cast<float>(r(std::sqrt(r(r(r(x * x) + yy) + zz))) - 0.5);
                    }
                } else if (formula == 2) {
                    const double yz = r(y * z);
                    for (int i = 0; i < n; ++i) {
                        const double x = f.mesh.coord_x(i);
                        const double e = r(std::exp(r(r(x * y) - z))), s = r(std::sin(r(3 * x)));
                        row[i] = static_cast<float>(r(e * s) + yz);
                    }
                } else if (formula == 3) {
                    const double yy = r(y * y);
                    for (int i = 0; i < n; ++i) {
                        const double x = f.mesh.coord_x(i);
                        const double l = r(std::log(r(r(r(x * x) + yy) + 1))), c = r(std::cos(r(x * z)));
                        row[i] = static_cast<float>(l * c);
                    }
                } else if (formula == 6) {
                    const double yz = r(r(y * y) + r(z * z));
                    for (int i = 0; i < n; ++i) {
                        const double x = f.mesh.coord_x(i);
                        row[i] = static_cast<float>(std::exp(r(0 - r(50 * r(r(x * x) + yz)))));
                    }
                } else if (formula == 7) {
                    const double yz = r(y + z);
                    for (int i = 0; i < n; ++i) {
                        const double x = f.mesh.coord_x(i);
                        row[i] = static_cast<float>(std::pow(r(r(x * x) + 1), yz));
                    }
                } else {
                    const double yz = formula == 4 ? r(r(y * y) + r(z * z)) : r(r(std::pow(y, 2)) + r(std::pow(z, 2)));
                    const double s = formula == 4 ? r(std::sin(r(5 * y))) : 1;
                    for (int i = 0; i < n; ++i) {
                        const double x = f.mesh.coord_x(i);
                        const double xx = formula == 4 ? r(x * x) : r(std::pow(x, 2));
                        row[i] = static_cast<float>(r(std::exp(r(0 - r(xx + yz)))) * s);
                    }
                }
            }
        benchmark::DoNotOptimize(f.values.data);
        benchmark::ClobberMemory();
    }
    state.counters["per_node"] = benchmark::Counter(
        static_cast<double>(n) * n * n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One operation alone over full blocks, in time per value: what each block kernel costs
// on inputs of the ranges the formulas above give it. range(0) picks the operation.
struct OneOp {
    const char* text;
    float lo, hi;  // inputs spread evenly over [lo, hi]
} constexpr kOps[] = {{"exp(x)", -3, 3}, {"sin(x)", -3, 3}, {"cos(x)", -3, 3},  {"log(x)", 0.01f, 4},
                      {"sqrt(x)", 0, 4}, {"x^2", -3, 3},    {"x^3", -3, 3},     {"x^2.5", 0, 3},
                      {"abs(x)", -3, 3}, {"x/(x+1)", 0, 3}, {"max(x,1)", 0, 3}, {"heavi(x)", -3, 3}};

void BM_Operation(benchmark::State& state) {
    const OneOp& op = kOps[state.range(0)];
    Expression e;
    if (!e.parse(op.text)) state.SkipWithError("parse failed");
    const Program p(e);
    constexpr int B = Program::kBlock, kBlocks = 64;
    std::vector<float> x(static_cast<std::size_t>(B) * kBlocks), out(B), scratch(p.scratch_floats() + 1);
    for (std::size_t t = 0; t < x.size(); ++t)
        x[t] = op.lo + (op.hi - op.lo) * static_cast<float>(t) / static_cast<float>(x.size() - 1);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            const float* xb = x.data() + static_cast<std::size_t>(b) * B;
            p.run(xb, xb, xb, B, out.data(), scratch.data());
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel(op.text);
    state.counters["per_value"] = benchmark::Counter(
        static_cast<double>(x.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

#ifdef LUMENFOLD_HAVE_MUPARSER
void BM_MuparserBulk(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = state.range(1) == 0 ? all_cores() : static_cast<int>(state.range(1));
    const std::size_t nodes = static_cast<std::size_t>(n) * n * n;
    std::vector<double> x(nodes), y(nodes), z(nodes), out(nodes);
    Mesh3D m(n, n, n, -1, 1, -1, 1, -1, 1, 0);
    std::size_t t = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k, ++t) {
                x[t] = m.coord_x(i);
                y[t] = m.coord_y(j);
                z[t] = m.coord_z(k);
            }
    mu::Parser p;
    p.DefineVar("x", x.data());
    p.DefineVar("y", y.data());
    p.DefineVar("z", z.data());
    p.SetExpr(kText);
    omp_set_num_threads(threads);
    for (auto _ : state) {
        p.Eval(out.data(), static_cast<int>(nodes));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_node(state, static_cast<double>(nodes));
}
#endif

void Shapes(benchmark::internal::Benchmark* b) {
    for (int n : {128, 256})
        for (int threads : {1, 0}) b->Args({n, threads});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Sampler)->Apply(Shapes);
BENCHMARK(BM_HandWritten)->Arg(128)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplerMore)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7}, {128, 256}, {1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandWrittenMore)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7}, {128, 256}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Operation)->DenseRange(0, 11)->UseRealTime()->Unit(benchmark::kMicrosecond);
#ifdef LUMENFOLD_HAVE_MUPARSER
BENCHMARK(BM_MuparserBulk)->Apply(Shapes);
#endif

BENCHMARK_MAIN();
