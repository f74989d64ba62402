#include "levelset2d/level_function.h"

#include "fixtures2d.h"
#include "levelset2d/distance2d.h"
#include "levelset2d/interpolation_steps.h"
#include "levelset2d/point_sets.h"
#include "levelset2d/reinitialize.h"
#include "model/errors.h"
#include "reference2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace lumenfold;
using fixtures2d::bits;
using fixtures2d::sampled;

TEST(Gradient, IsExactForALinearFunctionBorderIncluded) {
    const Mesh2D m(9, 7, 0.0f, 4.0f, -1.0f, 2.0f, 0);  // dx 0.5, dy 0.5
    auto f = sampled(m, [](float x, float y) { return 2 * x + 3 * y; });
    f->name = "d";
    Vf2D g;
    gradient(*f, g);
    EXPECT_STREQ(g.name.c_str(), "d gradient");
    EXPECT_EQ(g.mesh.nx, 9);
    ASSERT_EQ(g.vectors.nx, 9);
    ASSERT_EQ(g.vectors.ny, 7);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 7; ++j) {
            EXPECT_FLOAT_EQ(g.vectors.at(i, j).x, 2.0f) << i << "," << j;
            EXPECT_FLOAT_EQ(g.vectors.at(i, j).y, 3.0f) << i << "," << j;
        }
    // The source keeps its extrapolated ghosts.
    EXPECT_EQ(f->values.boundary_kind, 1);
    EXPECT_FLOAT_EQ(f->values.at(-1, 0), 2 * -0.5f + 3 * -1.0f);
}

TEST(Gradient, OfAnUnnamedFunctionIsNamedGradientAndRefusesThinGrids) {
    auto f = sampled(Mesh2D(3, 3, 0, 1, 0, 1, 0), [](float x, float) { return x; });
    Vf2D g;
    gradient(*f, g);
    EXPECT_STREQ(g.name.c_str(), " gradient");

    auto thin = sampled(Mesh2D(4, 1, 0, 1, 0, 1, 0), [](float x, float) { return x; });
    Vf2D h;
    EXPECT_THROW(gradient(*thin, h), MeshError);
    EXPECT_EQ(h.vectors.nx, 0);

    Ftn2D mismatched;  // an 11 x 11 mesh with no values
    EXPECT_THROW(gradient(mismatched, h), MeshError);
}

TEST(Evolve, ConstantVelocityShiftsALinearFunctionByOneNodePerStep) {
    // The step as first described (cfl 0): dx = dy = h = 0.5, so one step moves phi = x
    // exactly one node, border included (the ghosts continue the line).
    const Mesh2D m(9, 6, 0.0f, 4.0f, 0.0f, 2.5f, 0);
    struct Case {
        float u, v;
        int di, dj;
        bool along_x;
    } cases[] = {
        {1, 0, -1, 0, true}, {-1, 0, 1, 0, true}, {0, 1, 0, -1, false}, {0, -1, 0, 1, false}, {0, 0, 0, 0, true}};
    for (const Case& c : cases) {
        auto phi = sampled(m, [&](float x, float y) { return c.along_x ? x : y; });
        Vf2D vel;
        vel.reset(m);
        for (int i = 0; i < m.nx; ++i)
            for (int j = 0; j < m.ny; ++j) vel.vectors.at(i, j).set(c.u, c.v);
        for (int step = 1; step <= 2; ++step) {
            EXPECT_EQ(evolve(*phi, vel, 0.0f), 1);
            for (int i = 0; i < m.nx; ++i)
                for (int j = 0; j < m.ny; ++j) {
                    float want = c.along_x ? m.coord_x(i + step * c.di) : m.coord_y(j + step * c.dj);
                    ASSERT_EQ(phi->values.at(i, j), want)
                        << c.u << "," << c.v << " step " << step << " node " << i << "," << j;
                }
        }
    }
}

TEST(Evolve, LeavesGhostsAloneAndRefusesMismatchedFields) {
    const Mesh2D m(5, 4, 0, 1, 0, 1, 0);
    auto phi = sampled(m, [](float x, float y) { return x * y; });
    phi->values.at(-1, 0) = 123.0f;
    Vf2D vel;
    vel.reset(m);
    vel.vectors.at(2, 2).set(0.3f, -0.7f);
    evolve(*phi, vel);
    EXPECT_EQ(phi->values.at(-1, 0), 123.0f);

    Vf2D wrong;
    wrong.reset(Mesh2D(4, 4, 0, 1, 0, 1, 0));
    const float before = phi->values.at(2, 2);
    EXPECT_THROW(evolve(*phi, wrong), MeshError);
    EXPECT_EQ(phi->values.at(2, 2), before);
}

TEST(Evolve, AgreesBitForBitWithAFullPaddedCopyInAnyNumberOfBands) {
    // Sizes around the 64 x 128 tiles (a last tile one node wide or tall), split into
    // bands of rows on every available thread (0) and on 1, 2, 3 and 7 threads.
    const Mesh2D meshes[] = {Mesh2D(23, 17, -1.0f, 1.3f, -0.4f, 1.2f, 0), Mesh2D(65, 70, -1, 1, -1, 1, 0),
                             Mesh2D(130, 129, 0, 2, 0, 1, 0), Mesh2D(2, 2, 0, 1, 0, 1, 0),
                             Mesh2D(531, 290, -1.1f, 1, -1, 1.2f, 0)};
    // Both the step as first described (cfl 0) and the stable sub-steps with the border rule.
    for (int threads : {0, 1, 2, 3, 7}) {
        const WorkContext ctx(threads);
        for (float cfl : {0.0f, default_cfl})
            for (const Mesh2D& m : meshes) {
                auto phi = sampled(m, [](float x, float y) { return x * x - 0.7f * y + 0.1f * x * y; });
                Vf2D vel;
                vel.reset(m);
                fixtures2d::Lcg rng(9);
                for (int i = 0; i < m.nx; ++i)
                    for (int j = 0; j < m.ny; ++j) vel.vectors.at(i, j).set(2 * rng.unit() - 1, 2 * rng.unit() - 1);
                vel.vectors.at(1, 1).set(0, 0);
                ref2d::Grid want = ref2d::grid_of(*phi);
                std::vector<Vec2> v(vel.vectors.data, vel.vectors.data + m.nx * m.ny);
                for (int step = 0; step < 2; ++step) {
                    const int n = evolve(*phi, vel, cfl, ctx);
                    const int want_n = cfl > 0 ? ref2d::evolve_stable(want, v, m, cfl) : (ref2d::evolve(want, v, m), 1);
                    ASSERT_EQ(n, want_n);
                }
                for (int i = 0; i < m.nx; ++i)
                    for (int j = 0; j < m.ny; ++j)
                        ASSERT_EQ(bits(phi->values.at(i, j)), bits(want.at(i, j)))
                            << threads << " threads, cfl " << cfl << ", " << m.nx << "x" << m.ny << " node " << i << ","
                            << j;
            }
    }
}

TEST(TagFlood2D, TriangleOn21x21EndsWhenItExpandsTheMidpointOfTheBase) {
    const Mesh2D m(21, 21, -2.0f, 2.0f, -2.0f, 2.0f, 0);
    auto tri = make_point_set(0);
    Ftn2D d;
    Distance2D().compute(*tri, m, d);
    TagFlood2D flood;
    flood.run(d);
    EXPECT_EQ(flood.end, TagFlood2D::End::uphill);
    EXPECT_EQ(flood.last_i, 10);  // (0, 0), distance 1 to (+-1, 0)
    EXPECT_EQ(flood.last_j, 10);
    auto tag = [&](int i, int j) { return *flood.tags.at(i, j); };
    EXPECT_EQ(tag(10, 10), TagFlood2D::outside);
    EXPECT_EQ(tag(10, 0), TagFlood2D::outside);  // (0, -2), below the triangle
    EXPECT_EQ(tag(10, 5), TagFlood2D::outside);  // (0, -1)
    EXPECT_EQ(tag(0, 0), TagFlood2D::outside);   // the corners
    EXPECT_EQ(tag(20, 20), TagFlood2D::outside);
    EXPECT_NE(tag(15, 10), TagFlood2D::outside);  // the data points (1, 0), (-1, 0)
    EXPECT_NE(tag(5, 10), TagFlood2D::outside);
    EXPECT_NE(tag(10, 13), TagFlood2D::outside);  // (0, 0.6), inside the triangle
    EXPECT_NE(tag(10, 16), TagFlood2D::outside);  // (0, 1.2), towards the apex
    // The flood never marks a node it did not reach by a strictly descending path: every
    // outside node that is not on the border has an outside neighbour of larger distance.
    for (int i = 1; i < 20; ++i)
        for (int j = 1; j < 20; ++j) {
            if (tag(i, j) != TagFlood2D::outside) continue;
            const float v = d.values.at(i, j);
            bool uphill = (tag(i - 1, j) == 2 && d.values.at(i - 1, j) > v) ||
                          (tag(i + 1, j) == 2 && d.values.at(i + 1, j) > v) ||
                          (tag(i, j - 1) == 2 && d.values.at(i, j - 1) > v) ||
                          (tag(i, j + 1) == 2 && d.values.at(i, j + 1) > v);
            EXPECT_TRUE(uphill) << i << "," << j;
        }
}

TEST(TagFlood2D, StopsAtOneSpacingAroundASinglePoint) {
    const Mesh2D m(15, 15, 0.0f, 1.4f, 0.0f, 1.4f, 0);
    auto p = fixtures2d::points({{0.73f, 0.62f}});
    Ftn2D d;
    Distance2D().compute(*p, m, d);
    TagFlood2D flood;
    flood.run(d);
    EXPECT_EQ(flood.end, TagFlood2D::End::threshold);
    for (int i = 0; i < 15; ++i)
        for (int j = 0; j < 15; ++j) {
            const bool near = d.values.at(i, j) <= m.dx;
            EXPECT_EQ(*flood.tags.at(i, j) != TagFlood2D::outside, near) << i << "," << j;
        }
}

TEST(TagFlood2D, LowBorderEndsAtTheFirstPopAndTwoByTwoQueuesEveryNode) {
    const Mesh2D m(2, 2, 0.0f, 1.0f, 0.0f, 1.0f, 0);
    auto d = sampled(m, [](float, float) { return 0.5f; });  // below h = 1
    TagFlood2D flood;
    flood.run(*d);
    EXPECT_EQ(flood.end, TagFlood2D::End::threshold);
    EXPECT_EQ(flood.heap.length(), 5);  // 6 queued (two corners twice), one popped
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(*flood.tags.at(i, j), TagFlood2D::queued);
    Ftn2D level;
    init_level_function(*d, level);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(level.values.at(i, j), 1.0f);

    auto thin = sampled(Mesh2D(1, 9, 0, 1, 0, 1, 0), [](float, float y) { return y; });
    EXPECT_THROW(flood.run(*thin), MeshError);
    EXPECT_THROW(init_level_function(*thin, level), MeshError);
}

TEST(InitLevelFunction, AgreesBitForBitWithTheNaiveFloodAndReinitialisation) {
    struct Case {
        Mesh2D m;
        int set;
    } cases[] = {{Mesh2D(21, 21, -2, 2, -2, 2, 0), 0},
                 {Mesh2D(40, 31, -2, 2, -2, 2, 0), 1},
                 {Mesh2D(33, 48, -2.5f, 2.1f, -1.7f, 3.3f, 0), 0}};
    for (const Case& c : cases) {
        DistanceSignals s = generate_distance_function(*make_point_set(c.set), c.m).made;
        Ftn2D level;
        init_level_function(*s.distance, level);
        ref2d::Grid want = ref2d::flood_level(ref2d::grid_of(*s.distance), c.m);
        ref2d::reinit(want, c.m);
        bool any_outside = false, any_inside = false;
        for (int i = 0; i < c.m.nx; ++i)
            for (int j = 0; j < c.m.ny; ++j) {
                ASSERT_EQ(bits(level.values.at(i, j)), bits(want.at(i, j))) << c.m.nx << " node " << i << "," << j;
                any_outside |= level.values.at(i, j) < 0;
                any_inside |= level.values.at(i, j) > 0;
            }
        EXPECT_TRUE(any_outside && any_inside);
        // The panel sequence goes on: three steps along -grad d, then reinitialise.
        std::vector<Vec2> v(s.velocity->vectors.data, s.velocity->vectors.data + c.m.nx * c.m.ny);
        auto g = ref2d::grad(ref2d::grid_of(*s.distance), c.m);
        for (std::size_t k = 0; k < v.size(); ++k) {
            ASSERT_EQ(bits(v[k].x), bits(-g[k].x));
            ASSERT_EQ(bits(v[k].y), bits(-g[k].y));
        }
        // Both ways of stepping, from the same start.
        Ftn2D stable;
        stable.reset(c.m);
        for (int i = 0; i < c.m.nx; ++i)
            for (int j = 0; j < c.m.ny; ++j) stable.values.at(i, j) = level.values.at(i, j);
        ref2d::Grid want_stable = want;
        for (int step = 0; step < 3; ++step) {
            evolve(level, *s.velocity, 0.0f);
            ref2d::evolve(want, v, c.m);
            EXPECT_GT(evolve(stable, *s.velocity), 1);  // |u|/dx + |v|/dy reaches beyond 0.9 / dt here
            ref2d::evolve_stable(want_stable, v, c.m, default_cfl);
        }
        reinitialize(level);
        ref2d::reinit(want, c.m);
        reinitialize(stable);
        ref2d::reinit(want_stable, c.m);
        for (int i = 0; i < c.m.nx; ++i)
            for (int j = 0; j < c.m.ny; ++j) {
                ASSERT_EQ(bits(level.values.at(i, j)), bits(want.at(i, j))) << "after evolve, node " << i << "," << j;
                ASSERT_EQ(bits(stable.values.at(i, j)), bits(want_stable.at(i, j)))
                    << "after stable evolve, node " << i << "," << j;
            }
    }
}

// max |phi| of the interior nodes; NaN when any value is not finite.
static float max_abs(const Ftn2D& f) {
    float m = 0;
    for (int i = 0; i < f.mesh.nx; ++i)
        for (int j = 0; j < f.mesh.ny; ++j) {
            const float a = std::fabs(f.values.at(i, j));
            if (!std::isfinite(a)) return NAN;
            m = std::max(m, a);
        }
    return m;
}

TEST(StableEvolve, MaxAbsNeverGrowsFromOnePressToTheNext) {
    // The triangle on 41 x 41 over [-2, 2] x [-1, 3]: V = -grad d reaches |u|/dx + |v|/dy of
    // 1.4 / dt, and the inflow border differenced downwind grows without bound; the step as
    // first described passes 1e3 within 60 presses (1040 at 30), the stable one never grows at all.
    const Mesh2D m(41, 41, -2.0f, 2.0f, -1.0f, 3.0f, 0);
    DistanceSignals s = generate_distance_function(*make_point_set(0), m).made;
    std::unique_ptr<Ftn2D> stable = initialize_level_function(*s.distance).made;
    std::unique_ptr<Ftn2D> first = initialize_level_function(*s.distance).made;
    const float start = max_abs(*stable);
    float before = start, first_max = start;
    for (int press = 1; press <= 500; ++press) {
        ASSERT_GE(evolve_step(*stable, *s.velocity).made.substeps, 2);
        const float now = max_abs(*stable);
        ASSERT_LE(now, before) << "press " << press;  // NaN fails too
        before = now;
        if (press <= 60) {
            evolve_step(*first, *s.velocity, 0.0f);
            first_max = std::max(first_max, max_abs(*first));
        }
    }
    EXPECT_GT(first_max, 1000.0f);
    EXPECT_GT(before, 0.5f * start);  // stable, not flattened to nothing
}

TEST(StableEvolve, InflowBorderNodesKeepTheirValueAndOutflowOnesMove) {
    // u = 1 everywhere: the column i = 0 has its upwind neighbour outside the grid, so the
    // border rule leaves it as it is, while the ghost of the first description would
    // have moved it; v = 0 changes nothing along y. Two sub-steps of dt / 2 (rate 1 / dx).
    const Mesh2D m(9, 6, 0.0f, 4.0f, 0.0f, 2.5f, 0);
    auto phi = sampled(m, [](float x, float y) { return x * x + y; });
    Vf2D vel;
    vel.reset(m);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) vel.vectors.at(i, j).set(1, 0);
    auto before = sampled(m, [](float x, float y) { return x * x + y; });
    EXPECT_EQ(evolve(*phi, vel), 2);
    for (int j = 0; j < m.ny; ++j) {
        EXPECT_EQ(bits(phi->values.at(0, j)), bits(before->values.at(0, j))) << j;
        // Node 1 takes a convex mix of its old value and node 0's.
        const float lo = before->values.at(0, j), hi = before->values.at(1, j), got = phi->values.at(1, j);
        EXPECT_TRUE(got > lo && got < hi) << j << ": " << got;
    }
    // A zero field changes nothing, in a single sub-step.
    Vf2D still;
    still.reset(m);
    const ref2d::Grid snap = ref2d::grid_of(*phi);
    EXPECT_EQ(evolve(*phi, still), 1);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) ASSERT_EQ(bits(phi->values.at(i, j)), bits(snap.at(i, j))) << i << "," << j;
}

TEST(StableEvolve, RefusesAVelocityThatIsNotFiniteAndChangesNothing) {
    const Mesh2D m(7, 5, 0.0f, 1.0f, 0.0f, 1.0f, 0);
    for (float bad : {NAN, INFINITY, 1e30f}) {
        auto phi = sampled(m, [](float x, float y) { return x - y; });
        Vf2D vel;
        vel.reset(m);
        vel.vectors.at(3, 2).set(0.5f, bad);
        EXPECT_THROW(evolve(*phi, vel), MeshError) << bad;
        EXPECT_EQ(phi->values.at(3, 2), m.coord_x(3) - m.coord_y(2));
    }
}
