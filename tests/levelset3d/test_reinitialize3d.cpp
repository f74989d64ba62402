#include "levelset3d/reinitialize3d.h"

#include "fixtures3d.h"
#include "levelset3d/fast_tagger3d.h"
#include "levelset3d/local_distance3d.h"
#include "model/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace lumenfold {
namespace {

using test3d::cube_mesh;
using test3d::fill_function;
using test3d::for_each_node;
using test3d::node_radius;
using test3d::set_points;

std::vector<std::uint8_t> tags_of(const Ftn3DLocal& f) {
    return std::vector<std::uint8_t>(f.tags.data, f.tags.data + f.tags.cell_count());
}

TEST(Reinitialize3D, PlaneBecomesItsSignedDistance) {
    // phi = x - c with c between two nodes: every crossing lies on the plane, so each node
    // ends at its distance to the plane, with its sign.
    const Mesh3D m(12, 7, 6, -1.0f, 1.2f, 0.0f, 1.0f, -0.5f, 0.5f, 0);
    const float c = 0.137f;
    Ftn3DLocal phi;
    fill_function(phi, m, TAG_OUTSIDE, [&](float x, float, float) { return 3.0f * (x - c); });
    phi.tags.at(2, 3, 4) = TAG_TRIAL;
    const std::vector<std::uint8_t> tags = tags_of(phi);
    Vec3Array crossings;
    {
        Ftn3DLocal copy;
        fill_function(copy, m, TAG_OUTSIDE, [&](float x, float, float) { return 3.0f * (x - c); });
        extract_zero_crossings(copy, crossings);
    }
    EXPECT_EQ(crossings.count, 4 * (m.ny - 1) * (m.nz - 1));  // four x-edges per crossed cell
    for (int n = 0; n < crossings.count; ++n) EXPECT_NEAR(crossings[n].x, c, 1e-6f);
    reinitialize(phi);
    for_each_node(m, [&](int i, int j, int k) {
        const float x = m.coord_x(i), v = phi.values.at(i, j, k);
        EXPECT_NEAR(v, x - c, 2e-6f) << i << " " << j << " " << k;
        EXPECT_EQ(v < 0, x < c);
    });
    EXPECT_EQ(tags_of(phi), tags);
}

TEST(Reinitialize3D, ExactZerosCountAsNotNegative) {
    // Two exact zeros next to each other along x, on a plane phi = x - x(4).
    const Mesh3D m = cube_mesh(9, 0.0f, 2.0f);
    Ftn3DLocal phi;
    fill_function(phi, m, TAG_OUTSIDE, [&](float x, float, float) { return x - 1.0f; });
    phi.values.at(5, 3, 3) = 0.0f;
    reinitialize(phi);
    for_each_node(m, [&](int i, int j, int k) {
        const float v = phi.values.at(i, j, k);
        if (i < 4) EXPECT_LT(v, 0.0f);
        else EXPECT_GE(v, 0.0f) << i << " " << j << " " << k;
    });
}

TEST(Reinitialize3D, NoSignChangeKeepsTheValues) {
    const Mesh3D m = cube_mesh(6);
    Ftn3DLocal phi;
    fill_function(phi, m, TAG_INSIDE, [](float x, float y, float) { return x * x + y; });
    phi.values.at(2, 2, 2) = 0.0f;  // a zero next to positive values, nudged and restored
    phi.values.at(4, 1, 0) = -0.0f;
    for_each_node(m, [&](int i, int j, int k) {
        if (phi.values.at(i, j, k) < 0) phi.values.at(i, j, k) = -phi.values.at(i, j, k);
    });
    std::vector<float> before;
    for_each_node(m, [&](int i, int j, int k) { before.push_back(phi.values.at(i, j, k)); });
    reinitialize(phi);
    std::size_t n = 0;
    for_each_node(m, [&](int i, int j, int k) {
        const float v = phi.values.at(i, j, k);
        EXPECT_EQ(std::memcmp(&v, &before[n++], sizeof v), 0) << i << " " << j << " " << k;
    });
}

TEST(Reinitialize3D, CrossingsOnTheUpperFaceAreMeasured) {
    // phi = y - c: the crossings of the last cell layer along x lie on the upper x face,
    // where a corner of the crossing's cell does not exist.
    const Mesh3D m = cube_mesh(5, 0.0f, 1.0f);
    const float c = 0.6f;
    Ftn3DLocal phi;
    fill_function(phi, m, TAG_OUTSIDE, [&](float, float y, float) { return y - c; });
    Vec3Array crossings;
    {
        Ftn3DLocal copy;
        fill_function(copy, m, TAG_OUTSIDE, [&](float, float y, float) { return y - c; });
        extract_zero_crossings(copy, crossings);
    }
    int on_face = 0;
    for (int n = 0; n < crossings.count; ++n) on_face += crossings[n].x == 1.0f;
    EXPECT_GT(on_face, 0);
    reinitialize(phi);
    for_each_node(m, [&](int i, int j, int k) {
        EXPECT_NEAR(phi.values.at(i, j, k), m.coord_y(j) - c, 1e-6f) << i << " " << j << " " << k;
    });
}

int crossing_count(const Ftn3DLocal& f) {
    Ftn3DLocal copy;
    copy.reset(f.mesh);
    copy.values.copy_cells_from(f.values.data);
    Vec3Array out;
    extract_zero_crossings(copy, out);
    return out.count;
}

TEST(Reinitialize3D, RightAfterFastTaggingTheSurfaceStaysWhereItWas) {
    // A dense sphere: every sign survives and no crossing appears or vanishes (none at the
    // band's inner rim in particular), so away from the shell |phi| is the distance to the
    // sphere, up to the spacings by which the tagged zero set may sit off the data.
    const float R = 0.6f;
    const Mesh3D m = cube_mesh(29);
    const float h = m.dx;
    Vec3Array pts;
    set_points(pts, test3d::sphere_cloud(10000, R));
    Ftn3DLocal d, phi;
    compute_local_distance(pts, m, d);
    fast_tag(d, phi);
    std::vector<float> before;
    for_each_node(m, [&](int i, int j, int k) { before.push_back(phi.values.at(i, j, k)); });
    const std::vector<std::uint8_t> tags = tags_of(phi);
    const int crossings = crossing_count(phi);
    reinitialize(phi);
    EXPECT_EQ(tags_of(phi), tags);
    EXPECT_EQ(crossing_count(phi), crossings);
    std::size_t n = 0;
    int deep = 0;
    for_each_node(m, [&](int i, int j, int k) {
        const float v = phi.values.at(i, j, k);
        EXPECT_EQ(v < 0, before[n++] < 0) << i << " " << j << " " << k;
        const float r = node_radius(m, i, j, k);
        if (std::fabs(r - R) >= 4 * h) {
            ++deep;
            EXPECT_NEAR(v, r - R, 2 * h) << i << " " << j << " " << k;
        }
    });
    EXPECT_GT(deep, 1000);
    const int c = m.nx / 2;
    EXPECT_NEAR(phi.values.at(c, c, c), -R, 2 * h);
}

TEST(Reinitialize3D, RefusesGridsItCannotMarch) {
    Ftn3DLocal phi;
    fill_function(phi, Mesh3D(70000, 1, 1, 0, 1, 0, 0, 0, 0, 0), TAG_FAR, [](float, float, float) { return 1.0f; });
    EXPECT_THROW(reinitialize(phi), MeshError);
}

// Values that overflow the float range (spacings near 1e19, squared distances at infinity)
// must neither hide a real crossing nor seed distances from a crossing that is not a point.
TEST(Reinitialize3D, ANaNCornerHidesNoCrossingOfItsCell) {
    // One cell, every corner 1 but (1, 1, 0) = -1 and (0, 1, 0) NaN: the two finite edges
    // at (1, 1, 0) cross at their midpoints, whatever the NaN corner next to them.
    const Mesh3D m(2, 2, 2, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0);
    auto make = [&](Ftn3DLocal& f) {
        fill_function(f, m, TAG_OUTSIDE, [](float, float, float) { return 1.0f; });
        f.values.at(1, 1, 0) = -1.0f;
        f.values.at(0, 1, 0) = std::numeric_limits<float>::quiet_NaN();
    };
    Ftn3DLocal phi;
    make(phi);
    Vec3Array crossings;
    extract_zero_crossings(phi, crossings);
    ASSERT_EQ(crossings.count, 2);
    EXPECT_EQ(crossings[0].x, 1.0f);
    EXPECT_EQ(crossings[0].y, 0.5f);
    EXPECT_EQ(crossings[0].z, 0.0f);
    EXPECT_EQ(crossings[1].y, 1.0f);
    EXPECT_EQ(crossings[1].z, 0.5f);
    make(phi);
    reinitialize(phi);
    EXPECT_EQ(phi.values.at(1, 1, 0), -0.5f);
    EXPECT_EQ(phi.values.at(1, 0, 0), 0.5f);
    EXPECT_EQ(phi.values.at(1, 1, 1), 0.5f);
    EXPECT_FLOAT_EQ(phi.values.at(0, 0, 0), std::sqrt(1.25f));
}

TEST(Reinitialize3D, CrossingsWithANonFiniteCoordinateSeedNothing) {
    // Spacing 4 and values of +-3e38: a * (tb - ta) and b - a overflow, so the x edges
    // between x = 4 and x = 8 cross at a NaN coordinate. Such points measure nothing.
    const float big = 3e38f;
    const Mesh3D m(3, 3, 2, 0.0f, 8.0f, 0.0f, 2.0f, 0.0f, 1.0f, 0);
    {
        Ftn3DLocal phi;
        fill_function(phi, m, TAG_OUTSIDE, [&](float x, float, float) { return x < 6 ? big : -big; });
        Vec3Array crossings;
        extract_zero_crossings(phi, crossings);
        ASSERT_GT(crossings.count, 0);
        for (int n = 0; n < crossings.count; ++n) EXPECT_TRUE(std::isnan(crossings[n].x)) << n;
        // Only such crossings: nothing to measure from, phi stays as it was.
        reinitialize(phi);
        for_each_node(m, [&](int i, int, int) { EXPECT_EQ(phi.values.at(i, 0, 0), i < 2 ? big : -big) << i; });
        for_each_node(m, [&](int i, int j, int k) {
            EXPECT_EQ(phi.values.at(i, j, k), phi.values.at(i, 0, 0)) << i << " " << j << " " << k;
        });
    }
    // With real crossings too (the row y = 2 holds x - 5), the NaN ones, listed after
    // them, take no node from them: every node ends at a finite distance.
    Ftn3DLocal phi;
    fill_function(phi, m, TAG_OUTSIDE,
                  [&](float x, float y, float) { return y < 1.5f ? (x < 6 ? big : -big) : x - 5; });
    reinitialize(phi);
    for_each_node(m, [&](int i, int j, int k) {
        EXPECT_TRUE(std::isfinite(phi.values.at(i, j, k))) << i << " " << j << " " << k;
    });
}

}  // namespace
}  // namespace lumenfold
