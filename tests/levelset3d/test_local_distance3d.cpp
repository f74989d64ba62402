#include "levelset3d/local_distance3d.h"

#include "fixtures3d.h"
#include "model/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumenfold {
namespace {

using test3d::cube_mesh;
using test3d::for_each_node;
using test3d::set_points;

float dist(const Mesh3D& m, int i, int j, int k, Vec3 p) {
    float a = m.coord_x(i) - p.x, b = m.coord_y(j) - p.y, c = m.coord_z(k) - p.z;
    return std::sqrt(a * a + b * b + c * c);
}

// Invariants of every band distance: far nodes hold exactly 100000, band nodes less,
// and nothing else is tagged.
void expect_band_invariants(const Ftn3DLocal& f) {
    for_each_node(f.mesh, [&](int i, int j, int k) {
        std::uint8_t t = f.tags.at(i, j, k);
        ASSERT_TRUE(t == TAG_FAR || t == TAG_TRIAL || t == TAG_KNOWN);
        if (t == TAG_FAR) EXPECT_EQ(f.values.at(i, j, k), 100000.0f);
        else EXPECT_LT(f.values.at(i, j, k), 100000.0f);
    });
}

TEST(LocalDistance3D, SinglePointOnANodeGivesItsDistancesThroughTheBand) {
    const Mesh3D m = cube_mesh(17, 0.0f, 2.0f);  // spacing 0.125
    const Vec3 p{1.0f, 0.75f, 1.25f};            // node (8, 6, 10)
    Vec3Array pts;
    set_points(pts, {p});
    Ftn3DLocal f;
    compute_local_distance(pts, m, f);
    expect_band_invariants(f);
    EXPECT_EQ(f.values.at(8, 6, 10), 0.0f);
    EXPECT_EQ(f.tags.at(8, 6, 10), TAG_KNOWN);
    // The seeded corners of the point's cell.
    for (int i = 8; i <= 9; ++i)
        for (int j = 6; j <= 7; ++j)
            for (int k = 10; k <= 11; ++k) {
                EXPECT_EQ(f.tags.at(i, j, k), TAG_KNOWN);
                EXPECT_EQ(f.values.at(i, j, k), dist(m, i, j, k, p));
            }
    // Every band node carries the distance to the one point; every node well inside the
    // band is reached, nothing beyond the band is accepted.
    const float band = 3.0f * m.dx;
    int band_nodes = 0;
    for_each_node(m, [&](int i, int j, int k) {
        const float d = dist(m, i, j, k, p);
        if (f.tags.at(i, j, k) != TAG_FAR) {
            ++band_nodes;
            EXPECT_EQ(f.values.at(i, j, k), d) << i << " " << j << " " << k;
        }
        if (d < band - 1.5f * m.dx) {
            EXPECT_EQ(f.tags.at(i, j, k), TAG_KNOWN) << i << " " << j << " " << k;
        }
        if (f.tags.at(i, j, k) == TAG_KNOWN && d > std::sqrt(3.0f) * m.dx) {
            EXPECT_LE(d, band);
        }
    });
    EXPECT_GT(band_nodes, 100);
}

TEST(LocalDistance3D, EquidistantSeedsKeepTheFirstPoint) {
    // Both points seed the corners (1..2, 1..2, 0) only (they lie below the grid in z)
    // and are exactly equidistant from node (1, 1, 0). Node (2, 1, 1) takes its point from
    // (1, 1, 0), the smallest value of its block, and its distance tells which one it is.
    const Mesh3D m = cube_mesh(5, 0.0f, 1.0f);  // spacing 0.25
    const Vec3 p1{0.3125f, 0.25f, -0.3125f}, p2{0.25f, 0.3125f, -0.3125f};
    for (bool p1_first : {true, false}) {
        Vec3Array pts;
        set_points(pts, p1_first ? std::vector<Vec3>{p1, p2} : std::vector<Vec3>{p2, p1});
        Ftn3DLocal f;
        compute_local_distance(pts, m, f);
        ASSERT_EQ(dist(m, 1, 1, 0, p1), dist(m, 1, 1, 0, p2));
        const Vec3 first = p1_first ? p1 : p2;
        EXPECT_EQ(f.values.at(2, 1, 1), dist(m, 2, 1, 1, first)) << "p1 first: " << p1_first;
        EXPECT_NE(dist(m, 2, 1, 1, p1), dist(m, 2, 1, 1, p2));
    }
}

TEST(LocalDistance3D, TwoNodeAxisHasNoTrialNode) {
    const Mesh3D m(9, 7, 2, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.25f, 0);
    Vec3Array pts;
    set_points(pts, {{0.3f, 0.4f, 0.1f}, {0.71f, 0.55f, 0.2f}});
    Ftn3DLocal f;
    compute_local_distance(pts, m, f);
    expect_band_invariants(f);
    int known = 0;
    for_each_node(m, [&](int i, int j, int k) {
        EXPECT_NE(f.tags.at(i, j, k), TAG_TRIAL);
        known += f.tags.at(i, j, k) == TAG_KNOWN;
    });
    EXPECT_EQ(known, 16);  // the eight corners of each point's cell, no more
}

TEST(LocalDistance3D, PointsOutsideTheBoxSeedOnlyExistingCorners) {
    const Mesh3D m = cube_mesh(6, 0.0f, 1.0f);
    Vec3Array pts;
    // On the upper faces, beyond them, and up to two spacings below the lower ends.
    set_points(pts, {{1.0f, 1.0f, 1.0f}, {2.5f, 0.5f, 0.5f}, {-0.3f, 0.5f, 0.5f}, {0.5f, -9.0f, 0.5f}});
    Ftn3DLocal f;
    compute_local_distance(pts, m, f);  // ASan watches every access
    expect_band_invariants(f);
    EXPECT_EQ(f.tags.at(5, 5, 5), TAG_KNOWN);
    EXPECT_EQ(f.values.at(5, 5, 5), 0.0f);
    EXPECT_EQ(f.tags.at(0, 2, 2), TAG_KNOWN);  // the corner of (-0.3, 0.5, 0.5) that exists
    // The first ghost layer holds 100000 and the outer ones 0.
    EXPECT_EQ(f.values.at(-1, 0, 0), 100000.0f);
    EXPECT_EQ(f.values.at(6, 6, 6), 100000.0f);
    EXPECT_EQ(f.values.at(-2, 0, 0), 0.0f);
}

TEST(LocalDistance3D, NoPointsLeavesEverythingFar) {
    Vec3Array pts;
    Ftn3DLocal f;
    compute_local_distance(pts, cube_mesh(5), f);
    for_each_node(f.mesh, [&](int i, int j, int k) {
        EXPECT_EQ(f.tags.at(i, j, k), TAG_FAR);
        EXPECT_EQ(f.values.at(i, j, k), 100000.0f);
    });
}

TEST(LocalDistance3D, RefusesGridsAndPointsItCannotHandle) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Vec3Array good, bad;
    set_points(good, {{0.1f, 0.2f, 0.3f}});
    set_points(bad, {{0.1f, 0.2f, 0.3f}, {nan, 0.2f, 0.3f}});
    struct Case {
        const char* what;
        Mesh3D mesh;
        const Vec3Array* points;
        ErrorKind kind;
    } cases[] = {
        {"one node", Mesh3D(1, 5, 5, 0, 1, 0, 1, 0, 1, 0), &good, ErrorKind::mesh},
        {"empty interval", Mesh3D(4, 5, 5, 0, 1, 1, 1, 0, 1, 0), &good, ErrorKind::mesh},
        {"65537 nodes", Mesh3D(65537, 2, 2, 0, 1, 0, 1, 0, 1, 0), &good, ErrorKind::mesh},
        {"non-finite end", Mesh3D(4, 4, 4, 0, INFINITY, 0, 1, 0, 1, 0), &good, ErrorKind::mesh},
        {"NaN point", cube_mesh(4), &bad, ErrorKind::value},
    };
    for (const Case& c : cases) {
        Ftn3DLocal f;
        f.name = "untouched";
        try {
            compute_local_distance(*c.points, c.mesh, f);
            ADD_FAILURE() << "no error for " << c.what;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.what();
        }
        EXPECT_EQ(f.tags.data, nullptr) << c.what;  // nothing was allocated
    }
}

}  // namespace
}  // namespace lumenfold
