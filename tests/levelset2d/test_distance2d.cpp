/*
 * Checks that Distance2D::compute fills a function on a mesh with distances from its nodes to a
 * cloud of points. The early tests use small clouds whose answers can be computed directly, then
 * come points off the grid, empty input and refused meshes. The last test runs random clouds
 * through both compute and the plain march in ref2d and compares the bits. Most comparisons are
 * exact, so a change in the order of float operations can fail them even when the result is just
 * as accurate.
 */
#include "levelset2d/distance2d.h"

#include "fixtures2d.h"
#include "levelset2d/point_sets.h"
#include "model/errors.h"
#include "reference2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lumenfold;
using fixtures2d::bits;
using fixtures2d::points;

namespace {
// Works in float with the same formula as the reference march, which is what lets the tests
// compare with == instead of a tolerance.
float euclid(float x, float y, float px, float py) { return std::sqrt((x - px) * (x - px) + (y - py) * (y - py)); }

// The distance from node (i, j) to its nearest point, and whether v is the distance to one of them.
bool is_distance_to_some_point(const Mesh2D& m, const Pts2D& p, int i, int j, float v) {
    // Any point of the cloud may match, not just the nearest, so this does not prove a value
    // minimal. A point with a NaN coordinate gives a NaN distance, which equals nothing and so
    // never matches.
    for (int n = 0; n < p.points.count; ++n)
        if (v == euclid(m.coord_x(i), m.coord_y(j), p.points[n].x, p.points[n].y)) return true;
    return false;
}
}  // namespace

TEST(Distance2D, SinglePointOnANodeGivesExactEuclideanDistances) {
    const Mesh2D m(13, 9, -1.0f, 2.0f, 0.0f, 2.0f, 0);
    const float px = m.coord_x(4), py = m.coord_y(6);
    auto p = points({{px, py}});
    Ftn2D f;
    Distance2D().compute(*p, m, f);
    ASSERT_EQ(f.values.nx, 13);
    ASSERT_EQ(f.values.ny, 9);
    // The target's mesh must be replaced along with its values; a default Ftn2D has mesh.nx 11, so
    // 13 shows that it was.
    EXPECT_EQ(f.mesh.nx, 13);
    EXPECT_EQ(f.values.at(4, 6), 0.0f);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j)
            EXPECT_EQ(f.values.at(i, j), euclid(m.coord_x(i), m.coord_y(j), px, py)) << i << "," << j;
}

TEST(Distance2D, CornersOfASharedCellTakeTheNearerPoint) {
    const Mesh2D m(11, 11, 0.0f, 1.0f, 0.0f, 1.0f, 0);
    // With spacing 0.1 both points fall in the cell between nodes 4 and 5 on each axis. Corner (4,
    // 4) is nearer the first (about 0.036 against 0.106) and corner (5, 5) nearer the second, so
    // letting either the first or the last point win everywhere would fail.
    auto p = points({{0.42f, 0.43f}, {0.47f, 0.48f}});
    Ftn2D f;
    Distance2D().compute(*p, m, f);
    for (int i : {4, 5})
        for (int j : {4, 5}) {
            float x = m.coord_x(i), y = m.coord_y(j);
            float want = std::fmin(euclid(x, y, 0.42f, 0.43f), euclid(x, y, 0.47f, 0.48f));
            EXPECT_EQ(f.values.at(i, j), want);
        }
}

TEST(Distance2D, EveryValueIsTheDistanceToOneOfThePoints) {
    const Mesh2D m(41, 33, -2.0f, 2.0f, -2.0f, 2.0f, 0);
    auto p = make_point_set(1);
    Ftn2D f;
    Distance2D().compute(*p, m, f);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) ASSERT_TRUE(is_distance_to_some_point(m, *p, i, j, f.values.at(i, j)));
    // Near the origin all four corners are about equally far.
    EXPECT_NEAR(f.values.at(20, 16), std::sqrt(2.0f), 1e-5f);
}

TEST(Distance2D, PointsOutsideOrOnTheUpperEdgeSeedOnlyNodesInsideTheGrid) {
    const Mesh2D m(6, 5, 0.0f, 1.0f, 0.0f, 1.0f, 0);
    // On the upper x edge, on the upper corner, far outside, just below the lower edge, NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto p = points({{1.0f, 0.5f}, {1.0f, 1.0f}, {50.0f, -30.0f}, {-0.1f, 0.3f}, {nan, 0.5f}, {0.5f, nan}});
    Ftn2D f;
    Distance2D().compute(*p, m, f);
    EXPECT_EQ(f.values.at(5, 4), 0.0f);  // (1, 1)
    // Row 2 lies at y = 0.5, so this node coincides with the first point.
    EXPECT_EQ(f.values.at(5, 2), euclid(1.0f, m.coord_y(2), 1.0f, 0.5f));
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) {
            EXPECT_FALSE(std::isnan(f.values.at(i, j)));
            EXPECT_TRUE(is_distance_to_some_point(m, *p, i, j, f.values.at(i, j)));
        }
}

TEST(Distance2D, WithoutSeedsNothingIsWritten) {
    const Mesh2D m(7, 6, 0.0f, 1.0f, 0.0f, 1.0f, 0);
    Pts2D none;
    Ftn2D fresh;
    Distance2D().compute(none, m, fresh);
    ASSERT_EQ(fresh.values.nx, 7);
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_EQ(bits(fresh.values.at(i, j)), 0u);  // zero-filled, +0

    auto far_away = points({{9.0f, 9.0f}});
    Ftn2D reused;
    reused.reset(m);
    // A marker in a target that already has the right size: with no node seeded, compute must
    // leave it alone rather than clear the array.
    reused.values.at(3, 2) = 7.5f;
    Distance2D().compute(*far_away, m, reused);
    EXPECT_EQ(reused.values.at(3, 2), 7.5f);
    EXPECT_EQ(reused.values.at(0, 0), 0.0f);
}

TEST(Distance2D, RefusesDegenerateMeshesBeforeTouchingTheTarget) {
    auto p = make_point_set(0);
    // The meshes are built outside the try block, so the Mesh2D constructor has to accept these
    // values and leave the refusal to compute.
    struct Case {
        Mesh2D m;
        const char* message;
    } cases[] = {
        {Mesh2D(1, 5, 0, 1, 0, 1, 0), "each mesh axis needs at least 2 nodes"},
        {Mesh2D(5, 1, 0, 1, 0, 1, 0), "each mesh axis needs at least 2 nodes"},
        {Mesh2D(0, 0, 0, 1, 0, 1, 0), "each mesh axis needs at least 2 nodes"},
        {Mesh2D(-3, 4, 0, 1, 0, 1, 0), "each mesh axis needs at least 2 nodes"},
        {Mesh2D(4, 4, 1, 1, 0, 1, 0), "the x interval is empty: its two ends must differ"},
        {Mesh2D(4, 4, 0, 1, 0, std::numeric_limits<float>::infinity(), 0), "the y interval must have finite ends"},
        {Mesh2D(40000, 40000, 0, 1, 0, 1, 0),
         "distance function: the mesh has 1600000000 nodes, more than the 1073741824 supported"},
        {Mesh2D(4, 4, 0, 1, 2, -2, 0),
         "distance function: the y interval runs backwards (2 to -2): give its ends in increasing order"},
    };
    for (const Case& c : cases) {
        Ftn2D f;
        try {
            Distance2D().compute(*p, c.m, f);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const MeshError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // Both members still hold their defaults, so the mesh is checked before the target is
        // resized. ADD_FAILURE does not end the test, so this runs even if nothing was thrown.
        EXPECT_EQ(f.values.nx, 0);
        EXPECT_EQ(f.mesh.nx, 11);  // untouched default
    }
}

// The optimised march against the naive transcription of its rules, bit for bit, on meshes
// that are not square, not symmetric, and on clouds with duplicates, ties and
// points outside the box.
TEST(Distance2D, AgreesBitForBitWithTheNaiveMarch) {
    // lo and hi bound both coordinates, whatever the two axes span. In the second case y runs from
    // 0.5 to 2.5 while points range over -1.2 to 3.2, which puts some outside.
    struct Case {
        Mesh2D m;
        int count;
        float lo, hi;
        std::uint64_t seed;
    } cases[] = {
        {Mesh2D(21, 21, -2, 2, -2, 2, 0), 3, -1.5f, 1.5f, 1},
        {Mesh2D(37, 23, -1, 3, 0.5f, 2.5f, 0), 40, -1.2f, 3.2f, 2},
        {Mesh2D(64, 64, 0, 1, 0, 1, 0), 500, -0.05f, 1.05f, 3},
        {Mesh2D(16, 50, -2, 2.5f, -1, 1, 0), 7, -2.0f, 2.0f, 4},
        {Mesh2D(2, 2, 0, 1, 0, 1, 0), 2, 0.0f, 1.0f, 5},
        {Mesh2D(30, 20, 0, 29, 0, 19, 0), 25, 0.0f, 29.0f, 6},
    };
    for (const Case& c : cases) {
        // Reseeded for each case, so adding or reordering cases leaves the other clouds unchanged.
        fixtures2d::Lcg rng(c.seed);
        Pts2D p;
        for (int n = 0; n < c.count; ++n) {
            Vec2 v;
            v.set(c.lo + (c.hi - c.lo) * rng.unit(), c.lo + (c.hi - c.lo) * rng.unit());
            if (n % 7 == 3) v.set(std::round(v.x), std::round(v.y));  // on nodes: ties
            p.points.push_back(v);
            // Copies come on top of count: 40 draws add one at n = 5, 16, 27 and 38, giving 44
            // points.
            if (n % 11 == 5) p.points.push_back(v);  // duplicates
        }
        Ftn2D f;
        Distance2D().compute(p, c.m, f);
        // The reference needs its grid sized beforehand and leaves unreached nodes alone, so it
        // starts from the same zeros as a fresh target.
        ref2d::Grid want{c.m.nx, c.m.ny, std::vector<float>(static_cast<std::size_t>(c.m.nx) * c.m.ny, 0.0f)};
        ref2d::distance(p.points, c.m, want);
        for (int i = 0; i < c.m.nx; ++i)
            for (int j = 0; j < c.m.ny; ++j)
                ASSERT_EQ(bits(f.values.at(i, j)), bits(want.at(i, j)))
                    << "seed " << c.seed << " node " << i << "," << j;
    }
}
