#include "levelset3d/evolve3d.h"

#include "fixtures3d.h"
#include "model/errors.h"

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

using test3d::fill_function;
using test3d::for_each_node;

// dx = 0.25 is the smallest spacing, so dt = dx and dyadic values stay exact.
const Mesh3D ramp_mesh(9, 5, 5, 0.0f, 2.0f, 0.0f, 2.0f, -1.0f, 1.0f, 0);

void uniform_velocity(Vf3D& v, const Mesh3D& m, Vec3 u) {
    v.reset(m);
    for (int n = 0; n < v.vectors.count; ++n) v.vectors.data[n] = u;
}

TEST(Evolve3D, UnitVelocityMovesARampOneNodePerStep) {
    Ftn3DLocal phi;
    fill_function(phi, ramp_mesh, TAG_OUTSIDE, [](float x, float, float) { return x; });
    Vf3D v;
    uniform_velocity(v, ramp_mesh, {1.0f, 0.0f, 0.0f});
    Evolve3D e;
    for (int step = 1; step <= 3; ++step) {
        e.step(phi, v);
        // Each node takes its lower neighbour's old value; node 0 the extrapolated ghost.
        for_each_node(ramp_mesh, [&](int i, int j, int k) {
            ASSERT_EQ(phi.values.at(i, j, k), ramp_mesh.coord_x(i) - 0.25f * static_cast<float>(step))
                << step << ": " << i << " " << j << " " << k;
            ASSERT_EQ(phi.tags.at(i, j, k), TAG_OUTSIDE);
        });
    }
}

TEST(Evolve3D, LinearFunctionsStayLinearAtTheBorders) {
    // Velocities pointing outward on every axis read the extrapolated ghosts.
    struct Case {
        Vec3 u;
        float shift;  // of phi = x + 2y - z after one step: -dt (u.x + 2 u.y - u.z)
    } cases[] = {{{-1.0f, 0.0f, 0.0f}, 0.25f}, {{0.0f, -0.5f, 0.0f}, 0.25f}, {{0.0f, 0.0f, 1.0f}, 0.25f},
                 {{0.0f, 0.0f, 0.0f}, 0.0f}};
    for (const Case& c : cases) {
        Ftn3DLocal phi;
        fill_function(phi, ramp_mesh, TAG_OUTSIDE, [](float x, float y, float z) { return x + 2 * y - z; });
        Vf3D v;
        uniform_velocity(v, ramp_mesh, c.u);
        evolve_step(phi, v);
        for_each_node(ramp_mesh, [&](int i, int j, int k) {
            const float x = ramp_mesh.coord_x(i), y = ramp_mesh.coord_y(j), z = ramp_mesh.coord_z(k);
            ASSERT_EQ(phi.values.at(i, j, k), x + 2 * y - z + c.shift) << i << " " << j << " " << k;
        });
    }
}

TEST(Evolve3D, VelocityMustMatchTheGrid) {
    Ftn3DLocal phi;
    fill_function(phi, ramp_mesh, TAG_OUTSIDE, [](float x, float, float) { return x; });
    Vf3D v;
    uniform_velocity(v, Mesh3D(9, 5, 4, 0, 2, 0, 2, -1, 1, 0), {1, 0, 0});
    const float before = phi.values.at(3, 2, 1);
    EXPECT_THROW(evolve_step(phi, v), MeshError);
    EXPECT_EQ(phi.values.at(3, 2, 1), before);
}

TEST(Velocity3D, NegatedGradientOfTheBandDistance) {
    // d = 2x - y + 0.5z on a band that covers i >= 2 only: central differences inside,
    // one-sided at the band's and the grid's edges, zero where no axis neighbour is band.
    const Mesh3D m(6, 5, 4, 0.0f, 1.25f, 0.0f, 1.0f, 0.0f, 0.75f, 0);  // spacings 0.25
    Ftn3DLocal d;
    fill_function(d, m, TAG_KNOWN, [](float x, float y, float z) { return 2 * x - y + 0.5f * z; });
    for_each_node(m, [&](int i, int j, int k) {
        if (i < 2) d.tags.at(i, j, k) = TAG_FAR;
    });
    d.tags.at(4, 2, 1) = TAG_TRIAL;  // trial nodes count as band
    d.name = "d";
    Vf3D v;
    make_velocity(d, v);
    EXPECT_STREQ(v.name.c_str(), "d gradient");
    for_each_node(m, [&](int i, int j, int k) {
        const Vec3 g = v.at(i, j, k);
        if (i < 2) {
            EXPECT_EQ(g.x, 0.0f);
            EXPECT_EQ(g.y, 0.0f);
            EXPECT_EQ(g.z, 0.0f);
            return;
        }
        EXPECT_EQ(g.x, -2.0f) << i << " " << j << " " << k;
        EXPECT_EQ(g.y, 1.0f);
        EXPECT_EQ(g.z, -0.5f);
    });
    // An isolated band node has no band neighbour on any axis.
    Ftn3DLocal lone;
    fill_function(lone, m, TAG_FAR, [](float x, float, float) { return x; });
    lone.tags.at(3, 2, 1) = TAG_KNOWN;
    make_velocity(lone, v);
    EXPECT_EQ(v.at(3, 2, 1).x, 0.0f);
    EXPECT_EQ(v.max_length(), 0.0f);
}

}  // namespace
}  // namespace lumenfold
