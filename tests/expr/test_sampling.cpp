// The compiled program and the batched sampler against the tree evaluator, bit for bit,
// and "Generate Data" (kind, name, mesh, refusals).
#include "expr/expression.h"
#include "expr/generate.h"
#include "expr/program.h"
#include "expr/sampler.h"
#include "model/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace lumenfold {
namespace {

std::uint32_t bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Points that reach every rule's corner: zeros of both signs, NaN, infinities, huge and
// tiny values, negative bases, and ordinary values.
std::vector<float> special_values() {
    std::vector<float> v = {0.0f,  -0.0f,  1.0f,    -1.0f,    0.5f,      -0.5f, 2.0f, -8.0f,  3.0f,   1e-30f, -1e-30f,
                            1e30f, -1e30f, 3.4e38f, INFINITY, -INFINITY, NAN,   -NAN, 1e-45f, 100.0f, 0.1f};
    // log next to 1 (results near 0) and at the split of its reduction; exp where its fast
    // road ends, where floats overflow and where they go subnormal
    v.insert(v.end(), {std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f), 1.41421354f, 1.41421366f, 80.0f, -80.0f,
                       std::nextafter(80.0f, 81.0f), 88.7f, 88.8f, -88.0f, -103.0f, -104.0f});
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    for (int n = 0; n < 60; ++n) v.push_back(u(rng));
    return v;
}

// Every set of block kernels this processor runs (each must give the same bits).
std::vector<Program::Kernels> kernel_sets() {
    std::vector<Program::Kernels> sets;
    for (Program::Kernels k : {Program::Kernels::portable, Program::Kernels::avx2, Program::Kernels::avx2_fma})
        if (Program::supports(k)) sets.push_back(k);
    return sets;
}

const char* name_of(Program::Kernels k) {
    switch (k) {
        case Program::Kernels::best: return "best";
        case Program::Kernels::portable: return "portable";
        case Program::Kernels::avx2: return "avx2";
        case Program::Kernels::avx2_fma: return "avx2_fma";
    }
    return "?";
}

void expect_program_matches(const char* text, Program::Kernels kernels) {
    Expression e;
    ASSERT_TRUE(e.parse(text)) << text << ": " << e.error();
    Program p(e, kernels);
    std::vector<float> scratch(p.scratch_floats());
    std::vector<float> vals = special_values();
    std::mt19937 rng(17);
    std::vector<float> x(Program::kBlock), y(Program::kBlock), z(Program::kBlock), out(Program::kBlock);
    for (int round = 0; round < 12; ++round) {
        int n = round == 0 ? 1 : (round == 1 ? Program::kBlock : 1 + static_cast<int>(rng() % Program::kBlock));
        for (int t = 0; t < n; ++t) {
            x[t] = vals[rng() % vals.size()];
            y[t] = vals[rng() % vals.size()];
            z[t] = vals[rng() % vals.size()];
        }
        p.run(x.data(), y.data(), z.data(), n, out.data(), scratch.data());
        for (int t = 0; t < n; ++t)
            ASSERT_EQ(bits(out[t]), bits(e.evaluate(x[t], y[t], z[t])))
                << text << " (" << name_of(kernels) << ") at (" << x[t] << ", " << y[t] << ", " << z[t] << ")";
        // A block along one grid row: y and z fixed, the x-free operations run once.
        std::fill(y.begin(), y.begin() + n, y[0]);
        std::fill(z.begin(), z.begin() + n, z[0]);
        p.run(x.data(), y.data(), z.data(), n, out.data(), scratch.data(), true);
        for (int t = 0; t < n; ++t)
            ASSERT_EQ(bits(out[t]), bits(e.evaluate(x[t], y[t], z[t])))
                << text << " (" << name_of(kernels) << ") along a row at (" << x[t] << ", " << y[t] << ", " << z[t]
                << ")";
    }
}

void expect_program_matches(const char* text) {
    for (Program::Kernels k : kernel_sets()) {
        expect_program_matches(text, k);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(Program, MatchesTheEvaluatorBitForBit) {
    const char* texts[] = {
        "x",
        "y",
        "z",
        "2",
        "nan",
        "inf",
        "sin(2)*3",
        "x+y",
        "x-y",
        "x*y",
        "x/y",
        "x^y",
        "max(x,y)",
        "min(x,y)",
        "exp(x)",
        "sin(x)",
        "cos(x)",
        "log(x)",
        "abs(x)",
        "heavi(x)",
        "sqrt(x)",
        "sin(x*y)*cos(z)+sqrt(x*x+y*y+z*z)",
        "2*x^2",
        "x^2*2",
        "x/y/z",
        "(x-y)/(y-z)",
        "0/x",
        "x/0",
        "1/x",
        "sqrt(0-1)+abs(sqrt(0-1))",
        "sqrt(x)+abs(sqrt(x))",
        "abs(sqrt(x))+sqrt(x)",
        "log(x)*abs(log(x))",
        "x+y+z",
        "(x*y)-(z/y)",
        "abs(x)+y",
        "x*(y*(z*(x*(y*z))))",
        "max(sin(x),min(cos(y),z))",
        "heavi(x-y)*log(abs(z))",
        "exp(x*y*z)-exp(0-x)",
        "(x+y)^(z+1)",
        "max(x,x)",
        "min(y,y)",
        "x-x",
        "x*0",
        "0*x",
        "z/z",
        "sqrt(x*x+y*y)-1",
        "sin(x)*sin(x)+cos(x)*cos(x)",
        "((x+1)*(y+2))*((z+3)*(x+4))",
        "x+(y+(z+(x+(y+(z+(x+(y+1)))))))",
        "2^0.5*x",
        "log(0)*x",
        "1e-3*x",
        "x^3",
        "x^8",
        "x^(0-1)",
        "y^(0-8)",
        "z^(1+1)+x^(2-5)",
        "x^2.5",
        "2^x",
        "(x*x+1)^(y*z)",
    };
    for (const char* t : texts) expect_program_matches(t);
}

// Random trees over every operation, printed fully parenthesised and parsed back.
std::string random_tree(std::mt19937& rng, int depth) {
    static const char* leaves[] = {"x", "y", "z", "0", "1", "2", "0.5", "3.25", "inf", "nan"};
    static const char* binops[] = {"+", "-", "*", "/", "^"};
    static const char* unary[] = {"exp", "sin", "cos", "log", "abs", "heavi", "sqrt"};
    int pick = depth >= 6 ? 0 : static_cast<int>(rng() % 10);
    if (pick < 3) return leaves[rng() % 10];
    if (pick < 6) return "(" + random_tree(rng, depth + 1) + binops[rng() % 5] + random_tree(rng, depth + 1) + ")";
    if (pick < 8) return std::string(unary[rng() % 7]) + "(" + random_tree(rng, depth + 1) + ")";
    return std::string(rng() % 2 ? "max" : "min") + "(" + random_tree(rng, depth + 1) + "," +
           random_tree(rng, depth + 1) + ")";
}

TEST(Program, MatchesTheEvaluatorOnRandomTrees) {
    std::mt19937 rng(23);
    for (int n = 0; n < 300; ++n) {
        std::string text = random_tree(rng, 0);
        expect_program_matches(text.c_str());
        if (HasFatalFailure()) return;
    }
}

// The block kernels take shorter roads than ops.h (float arithmetic, a polynomial sine
// with a rounding proof): any bit pattern, NaN payloads included, must come out the same.
// Bit patterns spread over all 2^32 floats, and floats near multiples of pi/2 where the
// argument reduction cancels most.
TEST(Program, BlockKernelsMatchTheScalarOperationsOnAnyBitPattern) {
    std::vector<float> xs;
    for (std::uint64_t u = 0; u < (1ull << 32); u += 4093) {
        float v;
        std::uint32_t b = static_cast<std::uint32_t>(u);
        std::memcpy(&v, &b, 4);
        xs.push_back(v);
    }
    for (int k = 1; k < 400000; k += 97)
        for (int d = -3; d <= 3; ++d)
            xs.push_back(std::nextafter(static_cast<float>(k * 1.5707963267948966), d * 1e30f));
    // exp and log next to the ends of their fast roads and where their results round
    // badly (near 0 for log, the float range's ends for exp)
    for (float c : {1.0f, 80.0f, -80.0f, 88.72f, -87.33f, -103.97f}) {
        float up = c, down = c;
        for (int d = 0; d < 300; ++d) {
            xs.push_back(up);
            xs.push_back(down);
            up = std::nextafter(up, INFINITY);
            down = std::nextafter(down, -INFINITY);
        }
    }
    std::mt19937 rng(29);
    const char* texts[] = {"sin(x)", "cos(x)", "sqrt(x)", "exp(x)", "log(x)", "x^2", "x^(0-3)",
                           "x^y",    "y^x",    "x+y",     "x-y",    "x*y",    "x/y"};
    for (Program::Kernels k : kernel_sets())
        for (const char* text : texts) {
            Expression e;
            ASSERT_TRUE(e.parse(text));
            Program p(e, k);
            std::vector<float> scratch(p.scratch_floats() + 1), y(xs.size()), out(Program::kBlock);
            for (float& v : y) v = xs[rng() % xs.size()];
            for (std::size_t s = 0; s < xs.size(); s += Program::kBlock) {
                int n = static_cast<int>(std::min<std::size_t>(Program::kBlock, xs.size() - s));
                n -= static_cast<int>(s / Program::kBlock % 17);  // every tail of a step of up to 16 too
                p.run(&xs[s], &y[s], &y[s], n, out.data(), scratch.data());
                for (int t = 0; t < n; ++t)
                    ASSERT_EQ(bits(out[t]), bits(e.evaluate(xs[s + t], y[s + t], 0)))
                        << text << " (" << name_of(k) << ") at x = " << std::hexfloat << xs[s + t]
                        << ", y = " << y[s + t];
            }
        }
}

// The run-time choice: `best` takes the fastest set the processor has, a set asked for
// is used when the processor runs it, and the portable one is always there.
TEST(Program, UsesTheKernelsAskedForWhereTheProcessorRunsThem) {
    Expression e;
    ASSERT_TRUE(e.parse("exp(x)"));
    EXPECT_TRUE(Program::supports(Program::Kernels::portable));
    EXPECT_EQ(Program(e, Program::Kernels::portable).kernels(), Program::Kernels::portable);
    for (Program::Kernels k : {Program::Kernels::avx2, Program::Kernels::avx2_fma})
        EXPECT_EQ(Program(e, k).kernels(), Program::supports(k) ? k : Program::Kernels::portable) << name_of(k);
    const Program::Kernels best = Program(e).kernels();
    EXPECT_EQ(best, kernel_sets().back());
}

TEST(Program, UsesFewTempsAndFoldsConstants) {
    Expression e;
    ASSERT_TRUE(e.parse("sin(2)*3+x"));
    Program p(e);
    EXPECT_EQ(p.instruction_count(), 1);  // only the addition reads x
    ASSERT_TRUE(e.parse("4*7"));
    Program c(e);
    EXPECT_TRUE(c.is_constant());
    std::string deep = "x";
    for (int n = 0; n < 200; ++n) deep = "(x+" + deep + ")";  // right-deep: children in need order
    ASSERT_TRUE(e.parse(deep.c_str()));
    Program d(e);
    EXPECT_LE(d.temp_count(), 2);
}

// --- the sampler ---------------------------------------------------------------------------

template <class F>
void expect_ghosts_zero(const F& f, std::size_t cells, std::size_t interior_written) {
    std::size_t nonzero_or_nan = 0;
    for (std::size_t c = 0; c < cells; ++c)
        if (f.values.data[c] != 0.0f) ++nonzero_or_nan;
    EXPECT_LE(nonzero_or_nan, interior_written);
}

TEST(Sampler, FillsA3DGridLikeEvaluateAtEveryNode) {
    struct Shape {
        int nx, ny, nz;
    };
    // Rows shorter and longer than a block, a single-node axis (its coordinate is NaN),
    // and a grid big enough to be split between threads.
    const Shape shapes[] = {{1, 1, 1}, {3, 2, 5}, {300, 2, 3}, {1, 40, 7}, {129, 17, 9}, {40, 40, 40}};
    const char* text = "sin(x*y)*cos(z)+sqrt(x*x+y*y+z*z)";
    Expression e;
    ASSERT_TRUE(e.parse(text));
    for (const Shape& s : shapes) {
        for (int threads : {1, 4}) {
            Ftn3D f;
            f.reset(Mesh3D(s.nx, s.ny, s.nz, -1.0f, 2.0f, -0.5f, 1.5f, 0.25f, 3.0f, 0));
            sample_function(e, f, threads);
            Expression ref;
            ASSERT_TRUE(ref.parse(text));
            for (int i = 0; i < s.nx; ++i)
                for (int j = 0; j < s.ny; ++j)
                    for (int k = 0; k < s.nz; ++k)
                        ASSERT_EQ(bits(f.values.at(i, j, k)),
                                  bits(ref.evaluate(f.mesh.coord_x(i), f.mesh.coord_y(j), f.mesh.coord_z(k))))
                            << s.nx << "x" << s.ny << "x" << s.nz << " node " << i << "," << j << "," << k;
            // Ghost cells keep their zeros: only interior cells can be nonzero.
            expect_ghosts_zero(
                f, f.values.cell_count(),
                static_cast<std::size_t>(s.nx) * static_cast<std::size_t>(s.ny) * static_cast<std::size_t>(s.nz));
            EXPECT_EQ(f.values.data[0], 0.0f);
            EXPECT_EQ(f.values.data[f.values.cell_count() - 1], 0.0f);
        }
    }
}

TEST(Sampler, Passes0ForTheAbsentVariablesOf1DAnd2DGrids) {
    Expression e;
    ASSERT_TRUE(e.parse("x+10*y+100*z+heavi(0-z)"));
    Ftn1D a;
    a.reset(Mesh1D(11, 0.0f, 1.0f, 0));
    sample_function(e, a, 2);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(bits(a.values.at(i)), bits(e.evaluate(a.mesh.coord_x(i), 0, 0)));
    EXPECT_EQ(a.values.at(-1), 0.0f);
    EXPECT_EQ(a.values.at(11), 0.0f);

    Ftn2D b;
    b.reset(Mesh2D(300, 70, -3.0f, 3.0f, 0.0f, 7.0f, 0));
    sample_function(e, b, 3);
    for (int i = 0; i < 300; ++i)
        for (int j = 0; j < 70; ++j)
            ASSERT_EQ(bits(b.values.at(i, j)), bits(e.evaluate(b.mesh.coord_x(i), b.mesh.coord_y(j), 0)));
    expect_ghosts_zero(b, b.values.cell_count(), 300 * 70);
}

TEST(Sampler, UsesThreadsOnlyForLargeGrids) {
    EXPECT_EQ(sampler_threads(100, 8), 1);
    EXPECT_EQ(sampler_threads(1 << 24, 8), 8);
    EXPECT_EQ(sampler_threads(1 << 24, 1), 1);
    EXPECT_GE(sampler_threads(1 << 24, 0), 1);
}

// --- Generate Data -------------------------------------------------------------------------

MeshFields fields(const char* xs, const char* ys, const char* zs) {
    return MeshFields::from_text("0", "1", xs, "-1", "1", ys, "0", "2", zs);
}

TEST(Generate, ChoosesTheKindFromTheRawText) {
    struct Case {
        const char* text;
        FunctionKind kind;
        const char* tag;
    };
    const Case cases[] = {
        {"sin(x)", FunctionKind::Ftn1D, "Ftn1D"}, {"exp(x)*abs(x)", FunctionKind::Ftn1D, "Ftn1D"},
        {"x*y", FunctionKind::Ftn2D, "Ftn2D"},    {"x+Y", FunctionKind::Ftn2D, "Ftn2D"},
        {"z*z", FunctionKind::Ftn3D, "Ftn3D"},    {"x*y*Z", FunctionKind::Ftn3D, "Ftn3D"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(function_kind(c.text), c.kind) << c.text;
        Expression e;
        ASSERT_TRUE(e.parse(c.text));
        auto s = generate_function(e, c.text, fields("4", "3", "2"), 1).made;
        ASSERT_TRUE(s);
        EXPECT_STREQ(s->type_tag().c_str(), c.tag) << c.text;
        EXPECT_STREQ(s->name.c_str(), c.text);
    }
}

TEST(Generate, SamplesTheLastParsedTreeButNamesAfterTheCurrentText) {
    Expression e;
    ASSERT_TRUE(e.parse("x"));
    auto s = generate_function(e, "sin(x)*y", fields("5", "3", ""), 1).made;
    auto* f = dynamic_cast<Ftn2D*>(s.get());
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name.c_str(), "sin(x)*y");
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(f->values.at(i, j), f->mesh.coord_x(i));
}

TEST(Generate, BuildsTheNodeMeshOfTheFields) {
    Expression e;
    ASSERT_TRUE(e.parse("x"));
    auto s = generate_function(e, "x", MeshFields::from_text("0", "1", "11", "", "", "", "", "", ""), 1).made;
    auto* f = dynamic_cast<Ftn1D*>(s.get());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->mesh.nx, 11);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(f->values.at(i), 0.0f + 0.1f * static_cast<float>(i));
    float lo, hi;
    f->y_range(lo, hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, f->values.at(10));

    MeshFields t = MeshFields::from_text("0", "1", "10.9", "", "", "-3", "", "", "1e12");
    EXPECT_EQ(t.x_size, 10);  // truncated toward zero
    EXPECT_EQ(t.y_size, -3);
    EXPECT_EQ(t.z_size, 2147483647);  // saturated, refused later as too large

    // A single node: the spacing divides by zero and the one coordinate is not a number.
    auto one = generate_function(e, "x", MeshFields::from_text("0", "1", "1", "", "", "", "", "", ""), 1).made;
    EXPECT_TRUE(std::isnan(dynamic_cast<Ftn1D&>(*one).values.at(0)));
}

TEST(Generate, RefusesMeshesItCannotSample) {
    Expression e;
    ASSERT_TRUE(e.parse("x"));
    struct Case {
        const char* text;
        MeshFields f;
        const char* reason;
    };
    const Case cases[] = {
        {"x", fields("0", "", ""), "the x mesh needs at least 1 node"},
        {"x", fields("-3", "", ""), "its size is -3"},
        {"z*z", fields("4", "", "4"), "the y mesh needs at least 1 node"},  // the y row is still read
        {"x*y", MeshFields::from_text("0", "inf", "4", "0", "1", "4", "", "", ""),
         "the x interval must have finite ends"},
        {"x*y*z", fields("2000", "2000", "2000"), "at most 2^31"},
        {"x*y", fields("2000000000", "2000000000", ""), "at most 2^31"},
        {"x", fields("2147483647", "", ""), "too long"},
    };
    for (const Case& c : cases) {
        try {
            generate_function(e, c.text, c.f, 1);
            ADD_FAILURE() << c.text << ": no error";
        } catch (const MeshError& err) {
            EXPECT_NE(std::string(err.what()).find(c.reason), std::string::npos) << err.what();
        }
    }
    // The size of an axis the kind does not use is ignored.
    EXPECT_NO_THROW(generate_function(e, "x", fields("3", "-5", "0"), 1));
}

// Sampling on a context: the same bits on 1, 3 and 7 threads with an interrupter that is
// asked and never stops; Cancelled once it says stop.
TEST(Sampler, OnAContextIsAskedAsItGoesAndStopsWhenTold) {
    struct Counting : Interrupter {
        std::atomic<int> asked{0};
        int stop_at = 0;
        bool wasInterrupted(int) override { return ++asked == stop_at; }
    };
    Expression e;
    ASSERT_TRUE(e.parse("sin(x*y)*cos(z)+sqrt(x*x+y*y+z*z)"));
    const Mesh3D m(61, 47, 39, -2, 2, -1, 1.5f, 0, 3, 0);
    Ftn3D plain;
    plain.reset(m);
    sample_function(e, plain, 1);
    for (int threads : {1, 3, 7}) {
        Counting never;
        Ftn3D f;
        f.reset(m);
        sample_function(e, f, WorkContext(threads, &never));
        EXPECT_EQ(std::memcmp(f.values.data, plain.values.data, plain.values.cell_count() * sizeof(float)), 0)
            << threads;
        EXPECT_GE(never.asked.load(), 10) << "asked every few thousand nodes";
    }
    Counting stop;
    stop.stop_at = 3;
    Ftn3D f;
    f.reset(m);
    EXPECT_THROW(sample_function(e, f, WorkContext(3, &stop)), Cancelled);
}

}  // namespace
}  // namespace lumenfold
