#include "levelset2d/smooth_flow2d.h"

#include "fixtures2d.h"
#include "levelset2d/interpolation_steps.h"
#include "levelset2d/level_function.h"
#include "model/errors.h"

#include <gtest/gtest.h>

#include <cmath>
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
// exactly -(the flow of phi), whatever the thread count (a grid large enough for threads).
TEST(SmoothFlow2D, OddInPhiAndTheSameBitsOnAnyThreadCount) {
    auto pts = load_points(0).made;
    const Mesh2D m(271, 251, -1.5f, 1.5f, -0.5f, 2, 0);
    DistanceSignals s = generate_distance_function(*pts, m).made;
    auto level = initialize_level_function(*s.distance).made;
    std::vector<float> reference;
    for (unsigned threads : {1u, 5u}) {
        Ftn2D a, b;
        a.reset(m);
        b.reset(m);
        for (int i = 0; i < m.nx; ++i)
            for (int j = 0; j < m.ny; ++j) {
                a.values.at(i, j) = level->values.at(i, j);
                b.values.at(i, j) = -level->values.at(i, j);
            }
        SmoothFlow2DOptions o;
        o.threads = threads;
        smooth_evolve(a, *s.velocity, *s.distance, o);
        smooth_evolve(b, *s.velocity, *s.distance, o);
        for (int i = 0; i < m.nx; ++i)
            for (int j = 0; j < m.ny; ++j) ASSERT_EQ(a.values.at(i, j), -b.values.at(i, j)) << i << " " << j;
        if (reference.empty()) {
            reference.assign(a.values.data, a.values.data + a.values.cell_count());
            EXPECT_NE(std::memcmp(reference.data(), level->values.data, reference.size() * sizeof(float)), 0);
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

// With a zero distance weight only the convection is left, and it is Evolve's own
// sub-stepped upwind step with the border rule: the same sub-step count and the same bits,
// border nodes included (the box cuts the triangle's distance field off on every side).
TEST(SmoothFlow2D, WithoutTheDistanceWeightItIsEvolveBitForBit) {
    auto pts = load_points(0).made;
    const Mesh2D m(37, 45, -1.2f, 1.1f, -0.4f, 1.3f, 0);
    DistanceSignals s = generate_distance_function(*pts, m).made;
    auto a = initialize_level_function(*s.distance).made;
    auto b = initialize_level_function(*s.distance).made;
    auto zero = sampled(m, [](float, float) { return 0.0f; });
    for (int press = 0; press < 6; ++press) {
        const int n = smooth_evolve(*a, *s.velocity, *zero);
        EXPECT_EQ(n, evolve(*b, *s.velocity));
        for (int i = 0; i < m.nx; ++i)
            for (int j = 0; j < m.ny; ++j)
                ASSERT_EQ(fixtures2d::bits(a->values.at(i, j)), fixtures2d::bits(b->values.at(i, j)))
                    << press << ": " << i << " " << j;
    }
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
    SmoothFlow2DOptions bad;
    bad.cfl = 1.5f;
    EXPECT_THROW(smooth_evolve(*phi, wrong, *dist), MeshError);
    EXPECT_THROW(smooth_evolve(*phi, v, *small), MeshError);
    EXPECT_THROW(smooth_evolve(*phi, v, *dist, bad), MeshError);
    EXPECT_EQ(std::memcmp(before.data(), phi->values.data, before.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace lumenfold
