#include "levelset2d/smooth_flow2d.h"

#include "fixtures2d.h"
#include "levelset2d/interpolation_steps.h"
#include "levelset2d/level_function.h"
#include "model/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lumenfold {
namespace {

using fixtures2d::sampled;

// The radius where phi changes sign along +x from the centre node.
float radius_on_x_axis(const Ftn2D& phi) {
    const Mesh2D& m = phi.mesh;
    const int j = m.ny / 2;
    for (int i = m.nx / 2; i + 1 < m.nx; ++i) {
        const float a = phi.values.at(i, j), b = phi.values.at(i + 1, j);
        if ((a < 0) != (b < 0)) return m.coord_x(i) + a / (a - b) * m.dx;
    }
    return -1;
}

// phi = R - r (negative outside), constant weight d, no convection: the circle shrinks by
// curvature motion at d / R per unit time, as the descent of the weighted length must.
TEST(SmoothFlow2D, ACircleShrinksByTheWeightedCurvature) {
    const Mesh2D m(81, 81, -1, 1, -1, 1, 0);
    const float R = 0.5f, d = 0.05f;
    auto phi = sampled(m, [&](float x, float y) { return R - std::sqrt(x * x + y * y); });
    auto dist = sampled(m, [&](float, float) { return d; });
    Vf2D v;
    v.reset(m);
    float r = radius_on_x_axis(*phi);
    for (int press = 0; press < 5; ++press) {
        const int n = smooth_evolve(*phi, v, *dist);
        const double rate = double(d) * 4.0 / (double(m.dx) * m.dx);
        EXPECT_LE(substep_time(m.dx, n) * rate, double(0.9f));
        EXPECT_GT(substep_time(m.dx, n - 1) * rate, double(0.9f));
        const float now = radius_on_x_axis(*phi);
        const float expected = d / r * m.dx;
        EXPECT_NEAR(r - now, expected, 0.15f * expected) << "press " << press;
        r = now;
    }
}

// The panel's own sequence on the triangle, smooth presses in place of Evolve: -phi flows to
// exactly -(the flow of phi).
TEST(SmoothFlow2D, OddInPhi) {
    auto pts = load_points(0).made;
    const Mesh2D m(271, 251, -1.5f, 1.5f, -0.5f, 2, 0);
    DistanceSignals s = generate_distance_function(*pts, m).made;
    auto level = initialize_level_function(*s.distance).made;
    Ftn2D a, b;
    a.reset(m);
    b.reset(m);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) {
            a.values.at(i, j) = level->values.at(i, j);
            b.values.at(i, j) = -level->values.at(i, j);
        }
    for (int press = 0; press < 2; ++press) {
        smooth_evolve(a, *s.velocity, *s.distance);
        smooth_evolve(b, *s.velocity, *s.distance);
    }
    long moved = 0;
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) {
            ASSERT_EQ(a.values.at(i, j), -b.values.at(i, j)) << i << " " << j;
            moved += a.values.at(i, j) != level->values.at(i, j);
        }
    EXPECT_GT(moved, 1000);
}

// A level function with a long, winding zero level (a band over most of a 451 x 451 grid,
// with frozen islands and their rims inside it: enough work for 7 threads): the same bits
// on 1, 2, 3 and 7 threads.
TEST(SmoothFlow2D, TheSameBitsOnAnyThreadCount) {
    const Mesh2D m(451, 451, -1, 1, -1, 1, 0);
    auto phi = sampled(m, [](float x, float y) { return std::sin(9 * x) * std::sin(8 * y + 0.3f) + 0.2f * x; });
    auto dist = sampled(m, [&](float x, float y) { return m.dx * (0.6f + 0.5f * std::sin(3 * x + 2 * y)); });
    Vf2D v;
    v.reset(m);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) {
            const float x = m.coord_x(i), y = m.coord_y(j), c = -0.5f * m.dx * std::cos(3 * x + 2 * y);
            v.vectors.at(i, j).set(3 * c, 2 * c);
        }
    std::vector<float> reference;
    for (int threads : {1, 2, 3, 7}) {
        Ftn2D a;
        a.reset(m);
        std::copy(phi->values.data, phi->values.data + phi->values.cell_count(), a.values.data);
        const WorkContext ctx(threads);
        for (int press = 0; press < 2; ++press) smooth_evolve(a, v, *dist, {}, ctx);
        if (reference.empty()) {
            reference.assign(a.values.data, a.values.data + a.values.cell_count());
            EXPECT_NE(std::memcmp(reference.data(), phi->values.data, reference.size() * sizeof(float)), 0);
        } else {
            ASSERT_EQ(std::memcmp(reference.data(), a.values.data, reference.size() * sizeof(float)), 0) << threads;
        }
    }
}

// 300 presses on the triangle at 41 x 41 stay bounded: nothing becomes NaN or inf, and
// max |phi| stays within 10 % of the start (the curvature term lifts the far corner node,
// whose cross difference reads extrapolated corner ghosts, from 1.32 to 1.41, where it
// settles; the unstable step reached 1e12 on this case).
TEST(SmoothFlow2D, StaysBoundedOverManyPresses) {
    auto pts = load_points(0).made;
    const Mesh2D m(41, 41, -2, 2, -1, 3, 0);
    DistanceSignals s = generate_distance_function(*pts, m).made;
    auto level = initialize_level_function(*s.distance).made;
    float start = 0;
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) start = std::max(start, std::fabs(level->values.at(i, j)));
    for (int press = 0; press < 300; ++press) smooth_evolve(*level, *s.velocity, *s.distance);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) {
            ASSERT_TRUE(std::isfinite(level->values.at(i, j)));
            ASSERT_LE(std::fabs(level->values.at(i, j)), start * 1.1f) << i << " " << j;
        }
}

// With a zero distance weight only the convection is left, and on a band as wide as the
// grid (every node moves, no rim) it is Evolve's own sub-stepped upwind step with the
// border rule: the same sub-step count and the same bits, border nodes included (the box
// cuts the triangle's distance field off on every side).
TEST(SmoothFlow2D, WithoutTheDistanceWeightItIsEvolveBitForBit) {
    auto pts = load_points(0).made;
    const Mesh2D m(37, 45, -1.2f, 1.1f, -0.4f, 1.3f, 0);
    DistanceSignals s = generate_distance_function(*pts, m).made;
    auto a = initialize_level_function(*s.distance).made;
    auto b = initialize_level_function(*s.distance).made;
    auto zero = sampled(m, [](float, float) { return 0.0f; });
    SmoothFlow2DOptions whole;
    whole.margin = std::max(m.nx, m.ny);
    for (int press = 0; press < 6; ++press) {
        const int n = smooth_evolve(*a, *s.velocity, *zero, whole);
        EXPECT_EQ(n, evolve(*b, *s.velocity));
        for (int i = 0; i < m.nx; ++i)
            for (int j = 0; j < m.ny; ++j)
                ASSERT_EQ(fixtures2d::bits(a->values.at(i, j)), fixtures2d::bits(b->values.at(i, j)))
                    << press << ": " << i << " " << j;
    }
}

// Crossing points of the zero level on the grid's x and y edges, in order (x edges, then
// y edges, each row by row), with the position along the edge; -1 where an edge has none.
std::vector<float> edge_crossings(const Ftn2D& phi) {
    const Mesh2D& m = phi.mesh;
    std::vector<float> out;
    for (int axis = 0; axis < 2; ++axis)
        for (int j = 0; j + axis < m.ny; ++j)
            for (int i = 0; i + 1 - axis < m.nx; ++i) {
                const float a = phi.values.at(i, j), b = axis ? phi.values.at(i, j + 1) : phi.values.at(i + 1, j);
                out.push_back((a < 0) != (b < 0) ? a / (a - b) : -1.0f);
            }
    return out;
}

// `count` samples of the closed curve r = 0.6 + 0.15 cos(3 t) around (0, cy), equally
// spaced in t: gaps of a few spacings on the meshes below, as a scan leaves them.
std::unique_ptr<Pts2D> flower(int count, float cy) {
    auto p = std::make_unique<Pts2D>();
    for (int k = 0; k < count; ++k) {
        const float t = 6.2831853f * static_cast<float>(k) / static_cast<float>(count);
        const float r = 0.6f + 0.15f * std::cos(3 * t);
        Vec2 v;
        v.set(r * std::cos(t), cy + r * std::sin(t));
        p->points.push_back(v);
    }
    return p;
}

// The band's sub-step count follows the band's largest distance, not the grid's: on the
// flower at 271 x 251 the whole grid's largest rate (the deep distances in the corners)
// needs over ten times the sub-steps. Nodes far from the zero level keep their values.
// (On the triangle, three points two units apart, the zero level itself passes at a
// distance of about 1.2, and the band needs about as many sub-steps as the whole grid.)
TEST(SmoothFlow2D, TheBandNeedsFarFewerSubStepsAndLeavesFarNodesAlone) {
    auto pts = flower(200, 0.75f);
    const Mesh2D m(271, 251, -1.5f, 1.5f, -0.5f, 2, 0);
    DistanceSignals s = generate_distance_function(*pts, m).made;
    auto level = initialize_level_function(*s.distance).made;
    const float dt = std::min(m.dx, m.dy);
    double grid_rate = 0;
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) {
            const Vec2 v = s.velocity->vectors.at(i, j);
            grid_rate = std::max(grid_rate, std::fabs(double(v.x)) / m.dx + std::fabs(double(v.y)) / m.dy +
                                                double(s.distance->values.at(i, j)) *
                                                    (2.0 / (double(m.dx) * m.dx) + 2.0 / (double(m.dy) * m.dy)));
        }
    const int whole = substep_count(dt, grid_rate, default_cfl, "test");
    Ftn2D start;
    start.reset(m);
    std::copy(level->values.data, level->values.data + level->values.cell_count(), start.values.data);
    const int n = smooth_evolve(*level, *s.velocity, *s.distance);
    std::printf("flower at 271 x 251: %d sub-steps on the band, %d on the whole grid\n", n, whole);
    EXPECT_GT(whole, 300);
    EXPECT_LT(n * 10, whole);
    // The start is a signed distance to its zero level; the band reaches a few spacings
    // from it, far less than 0.3 (27 spacings).
    long kept = 0, moved = 0;
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) {
            const float before = start.values.at(i, j), after = level->values.at(i, j);
            if (std::fabs(before) > 0.3f) {
                ASSERT_EQ(fixtures2d::bits(before), fixtures2d::bits(after)) << i << " " << j;
                ++kept;
            } else {
                moved += before != after;
            }
        }
    EXPECT_GT(kept, m.nx * m.ny / 2);
    EXPECT_GT(moved, 1000);
}

// The band changes where the zero level goes by little: on the flower (sparser: 60 points)
// and on the triangle, after 4 presses on the band and 4 on the whole grid, every grid
// edge is crossed by both or by neither, the crossings within 1 % of a spacing of each
// other. On the flower the band needs fewer sub-steps.
TEST(SmoothFlow2D, OnTheBandTheZeroLevelMovesAsOnTheWholeGrid) {
    struct Case {
        const char* name;
        std::unique_ptr<Pts2D> points;
        Mesh2D mesh;
        bool fewer;
    } cases[] = {{"flower", flower(60, 0.0f), Mesh2D(121, 111, -1, 1, -0.95f, 0.9f, 0), true},
                 {"triangle", load_points(0).made, Mesh2D(91, 84, -1.5f, 1.5f, -0.5f, 2, 0), false}};
    for (const Case& c : cases) {
        const Mesh2D& m = c.mesh;
        DistanceSignals s = generate_distance_function(*c.points, m).made;
        auto band = initialize_level_function(*s.distance).made;
        auto whole = initialize_level_function(*s.distance).made;
        const std::vector<float> start = edge_crossings(*band);
        SmoothFlow2DOptions all;
        all.margin = std::max(m.nx, m.ny);
        int band_steps = 0, whole_steps = 0;
        for (int press = 0; press < 4; ++press) {
            band_steps = smooth_evolve(*band, *s.velocity, *s.distance);
            whole_steps = smooth_evolve(*whole, *s.velocity, *s.distance, all);
        }
        if (c.fewer) {
            EXPECT_LT(band_steps * 3, whole_steps) << c.name;
        }
        const std::vector<float> a = edge_crossings(*band), b = edge_crossings(*whole);
        float worst = 0, moved = 0;
        for (std::size_t e = 0; e < a.size(); ++e) {
            ASSERT_EQ(a[e] < 0, b[e] < 0) << c.name << " " << e;
            if (a[e] >= 0) worst = std::max(worst, std::fabs(a[e] - b[e]));
            if (a[e] >= 0 && start[e] >= 0) moved = std::max(moved, std::fabs(a[e] - start[e]));
        }
        std::printf("%s: band %d, whole grid %d sub-steps; crossings %.4f spacings apart, moved up to %.3f\n",
                    c.name, band_steps, whole_steps, worst, moved);
        EXPECT_GT(moved, 0.1f) << c.name;  // the level did move
        EXPECT_LE(worst, 0.01f) << c.name;
    }
}

// Progress and Cancel: an interrupter that never stops is asked once per sub-step, the
// last time at 100 %, and changes no bit; one that stops at its second question makes the
// press throw Cancelled with the level function as it was.
struct Questions : Interrupter {
    int stop_at = 0;  // 0: never
    int asked = 0, starts = 0, ends = 0, last = -1;
    void start(const char*) override { ++starts; }
    void end() override { ++ends; }
    bool wasInterrupted(int percent) override {
        last = percent;
        return ++asked == stop_at;
    }
};

TEST(SmoothFlow2D, ReportsProgressAndACancelLeavesTheLevelAsItWas) {
    auto pts = load_points(0).made;
    const Mesh2D m(91, 84, -1.5f, 1.5f, -0.5f, 2, 0);
    DistanceSignals s = generate_distance_function(*pts, m).made;
    auto plain = initialize_level_function(*s.distance).made;
    auto asked = initialize_level_function(*s.distance).made;
    const std::vector<float> before(asked->values.data, asked->values.data + asked->values.cell_count());
    Questions never;
    const int n = smooth_evolve(*plain, *s.velocity, *s.distance);
    ASSERT_EQ(smooth_evolve(*asked, *s.velocity, *s.distance, {}, WorkContext(1, &never)), n);
    EXPECT_EQ(never.asked, n);
    EXPECT_EQ(never.last, 100);
    EXPECT_EQ(never.starts, 1);
    EXPECT_EQ(never.ends, 1);
    EXPECT_EQ(std::memcmp(plain->values.data, asked->values.data, before.size() * sizeof(float)), 0);

    std::copy(before.begin(), before.end(), asked->values.data);
    Questions second;
    second.stop_at = 2;
    EXPECT_THROW(smooth_evolve(*asked, *s.velocity, *s.distance, {}, WorkContext(3, &second)), Cancelled);
    EXPECT_EQ(second.asked, 2);
    EXPECT_EQ(second.ends, 1);
    EXPECT_EQ(std::memcmp(before.data(), asked->values.data, before.size() * sizeof(float)), 0);
    // Through the panel's step too.
    Questions first;
    first.stop_at = 1;
    EXPECT_THROW(smooth_evolve_step(*asked, *s.velocity, *s.distance, default_cfl, WorkContext(1, &first)), Cancelled);
    EXPECT_EQ(std::memcmp(before.data(), asked->values.data, before.size() * sizeof(float)), 0);
}

TEST(SmoothFlow2D, RefusesMismatchedInputsBeforeChangingAnything) {
    const Mesh2D m(6, 5, 0, 1, 0, 1, 0), other(5, 5, 0, 1, 0, 1, 0);
    auto phi = sampled(m, [](float x, float) { return x; });
    auto dist = sampled(m, [](float, float) { return 0.1f; });
    auto small = sampled(other, [](float, float) { return 0.1f; });
    Vf2D v, wrong;
    v.reset(m);
    wrong.reset(other);
    const std::vector<float> before(phi->values.data, phi->values.data + phi->values.cell_count());
    SmoothFlow2DOptions bad, no_margin;
    bad.cfl = 1.5f;
    no_margin.margin = 0;
    EXPECT_THROW(smooth_evolve(*phi, wrong, *dist), MeshError);
    EXPECT_THROW(smooth_evolve(*phi, v, *small), MeshError);
    EXPECT_THROW(smooth_evolve(*phi, v, *dist, bad), MeshError);
    EXPECT_THROW(smooth_evolve(*phi, v, *dist, no_margin), MeshError);
    EXPECT_EQ(std::memcmp(before.data(), phi->values.data, before.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace lumenfold
