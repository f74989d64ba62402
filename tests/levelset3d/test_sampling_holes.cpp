#include "levelset3d/sampling_holes.h"

#include "fixtures3d.h"
#include "model/sample_clouds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace lumenfold {
namespace {

// A near-uniform sphere (Fibonacci spiral) with caps of angular radius `cap` cut out around
// the twelve vertices of an icosahedron: the holes are discs of diameter 2 R sin(cap).
void sphere_with_holes(int count, float R, float cap, Vec3Array& out) {
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    std::vector<Vec3> centres;
    for (float a : {-1.0f, 1.0f})
        for (float b : {-t, t}) {
            centres.push_back({0, a, b});
            centres.push_back({a, b, 0});
            centres.push_back({b, 0, a});
        }
    std::vector<Vec3> kept;
    for (const Vec3& p : test3d::sphere_cloud(count, R)) {
        bool in_hole = false;
        for (const Vec3& c : centres) {
            const float n = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
            const float cosine = (p.x * c.x + p.y * c.y + p.z * c.z) / (n * R);
            if (cosine > std::cos(cap)) in_hole = true;
        }
        if (!in_hole) kept.push_back(p);
    }
    test3d::set_points(out, kept);
}

TEST(SamplingHoles, TheWidthIsAboutTheSpacingAndGrowsWithHoles) {
    const float R = 0.7f;
    // 20000 points: spacing about 0.0175; holes of diameter 2 R sin(0.15) = 0.209.
    Vec3Array whole, holed;
    sphere_with_holes(20000, R, 0.0f, whole);
    sphere_with_holes(20000, R, 0.15f, holed);
    const float no_holes = widest_sampling_hole(whole, 0.5f);
    EXPECT_GT(no_holes, 0.0175f * 0.8f);
    EXPECT_LT(no_holes, 0.0175f * 1.5f);
    const float with_holes = widest_sampling_hole(holed, 0.5f);
    // A hole many spacings wide is seen through circles on nearby samples of its rim: at
    // least half its width, never more than it.
    const float diameter = 2 * R * std::sin(0.15f);
    EXPECT_GE(with_holes, 0.45f * diameter);
    EXPECT_LE(with_holes, 1.05f * diameter);
    EXPECT_GT(with_holes, 4 * no_holes);
    // Circles wider than the cap are not looked for.
    EXPECT_LT(widest_sampling_hole(holed, 0.1f), 0.1f);
    Vec3Array two;
    test3d::set_points(two, {{0, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(widest_sampling_hole(two, 1.0f), 0.0f);
}

// The measure does not depend on where the cloud lies: the holed sphere moved far from
// the origin (where a sample's place among the search cells is rounded most) gives the
// width it has at the origin.
TEST(SamplingHoles, AMovedCloudGivesTheSameWidth) {
    Vec3Array holed, moved;
    sphere_with_holes(20000, 0.7f, 0.15f, holed);
    std::vector<Vec3> shifted;
    for (int q = 0; q < holed.count; ++q)
        shifted.push_back({holed.data[q].x + 1000.0f, holed.data[q].y - 1000.0f, holed.data[q].z + 500.0f});
    test3d::set_points(moved, shifted);
    const float here = widest_sampling_hole(holed, 0.5f), there = widest_sampling_hole(moved, 0.5f);
    EXPECT_NEAR(there, here, 0.05f * here);
}

// Clouds no scanner makes still give a width, without a fault: a dozen samples spread over
// 1e30 (circumcentres beyond the float range) and samples whose spread overflows.
TEST(SamplingHoles, HugeCoordinatesGiveAFiniteWidth) {
    Vec3Array spread, overflow;
    std::vector<Vec3> a;
    for (int q = 0; q < 12; ++q)
        a.push_back(
            {1e30f * static_cast<float>(q % 3), -1e30f * static_cast<float>(q % 5), 1e29f * static_cast<float>(q)});
    test3d::set_points(spread, a);
    const float w = widest_sampling_hole(spread, 1.0f);
    EXPECT_TRUE(w >= 0 && w <= 1.0f) << w;
    test3d::set_points(overflow, {{-3e38f, 0, 0}, {3e38f, 0, 0}, {0, 3e38f, 0}, {0, 0, -3e38f}});
    EXPECT_EQ(widest_sampling_hole(overflow, 1.0f), 0.0f);
    EXPECT_EQ(widest_sampling_hole(overflow, INFINITY), 0.0f);
}

// The warning follows the mesh: our dinosaur is bridged at 96^3 and not at 200^3 or 256^3;
// a sparse random sphere is warned at 128^3, a dense one not at 64^3.
TEST(SamplingHoles, TheWarningComesWhereTheMeshIsTooFineForTheSamples) {
    struct Case {
        const char* shape;
        int count, n;
        bool warned;
    } cases[] = {{"dinosaur", 40000, 96, false},
                 {"dinosaur", 40000, 200, true},
                 {"dinosaur", 40000, 256, true},
                 {"sphere", 5000, 128, true},
                 {"sphere", 40000, 64, false}};
    for (const Case& c : cases) {
        Vec3Array pts;
        make_cloud(c.shape, c.count, 1, pts);
        const std::string w = hole_warning(pts, test3d::cube_mesh(c.n));
        EXPECT_EQ(!w.empty(), c.warned) << c.shape << " " << c.count << " at " << c.n << ": " << w;
        if (c.warned) {
            EXPECT_EQ(w.rfind("the points leave holes of up to ", 0), 0u) << w;
            EXPECT_NE(w.find(" spacings at this mesh: Evolve will pull the surface apart between them; tick smooth, "
                             "or use a coarser mesh"),
                      std::string::npos)
                << w;
        }
    }
}

}  // namespace
}  // namespace lumenfold
