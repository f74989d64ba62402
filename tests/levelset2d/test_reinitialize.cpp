/*
 * Checks reinitialisation, which rewrites a level function in place as the signed distance to its
 * own zero level, and the extraction of that level as points, two for a cell that it crosses.
 * Planes and circles are compared with their known distances, small hand-made grids fix the rules
 * for exact zeros and saddles, and an uneven field is compared bit for bit with the plain
 * reference version.
 */
#include "levelset2d/reinitialize.h"

#include "fixtures2d.h"
#include "model/errors.h"
#include "reference2d.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumenfold;
using fixtures2d::bits;
using fixtures2d::sampled;

TEST(Reinitialize, PlaneBecomesItsSignedDistance) {
    // phi = x - 0.05 on nodes at multiples of 0.1: the zero level sits between columns.
    const Mesh2D m(11, 8, 0.0f, 1.0f, 0.0f, 0.7f, 0);
    auto phi = sampled(m, [](float x, float) { return x - 0.05f; });
    reinitialize(*phi);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) {
            const float x = m.coord_x(i);
            EXPECT_NEAR(phi->values.at(i, j), x - 0.05f, 2e-6f) << i << "," << j;
            // Only column 0 is negative: x = 0 lies left of 0.05, and the next column is already
            // at 0.1.
            EXPECT_EQ(phi->values.at(i, j) < 0, x < 0.05f);
        }
}

TEST(Reinitialize, CircleBecomesADistanceWithinTheSampling) {
    const Mesh2D m(41, 41, -1.0f, 1.0f, -1.0f, 1.0f, 0);
    // A level function with the right zero set but the wrong slope.
    auto phi = sampled(m, [](float x, float y) { return 3.0f * (0.25f - x * x - y * y); });
    // Sampled a second time because reinitialising overwrites phi, and the signs are compared with
    // the start.
    auto before = sampled(m, [](float x, float y) { return 3.0f * (0.25f - x * x - y * y); });
    reinitialize(*phi);
    const float h = m.dx;
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) {
            const float x = m.coord_x(i), y = m.coord_y(j);
            const float exact = 0.5f - std::sqrt(x * x + y * y);
            // The spacing is 2 / 40 = 0.05, so the result may be off by 0.025. The starting slope
            // at the circle is 6 r = 3, so a field left unchanged would fail away from it.
            EXPECT_NEAR(phi->values.at(i, j), exact, 0.5f * h) << i << "," << j;
            EXPECT_EQ(phi->values.at(i, j) < 0, before->values.at(i, j) < 0) << i << "," << j;
        }
}

// With no crossing there is no zero level to measure from. Both fields come out as +1, the
// all-negative one included, so the sign isn't kept here.
TEST(Reinitialize, FieldsWithoutSignChangeKeepTheirMagnitude) {
    const Mesh2D m(6, 5, 0, 1, 0, 1, 0);
    for (float sign : {1.0f, -1.0f}) {
        auto phi = sampled(m, [&](float, float) { return sign; });
        reinitialize(*phi);
        for (int i = 0; i < m.nx; ++i)
            for (int j = 0; j < m.ny; ++j) EXPECT_EQ(phi->values.at(i, j), 1.0f);
    }
}

TEST(ExtractZeroContour, NudgesExactZerosAndSkipsSaddles) {
    const Mesh2D m(3, 2, 0.0f, 2.0f, 0.0f, 1.0f, 0);
    Ftn2D phi;
    phi.reset(m);
    // Row 0: 0, 0.5, -1 ; row 1: 2, 0, 0  -> (0,0) from its right neighbour, (1,1) from nobody
    // (right neighbour 0, no row above), (2,1) stays 0 (last node).
    phi.values.at(0, 0) = 0.0f;
    phi.values.at(1, 0) = 0.5f;
    phi.values.at(2, 0) = -1.0f;
    phi.values.at(0, 1) = 2.0f;
    phi.values.at(1, 1) = 0.0f;
    phi.values.at(2, 1) = 0.0f;
    Pts2D pts;
    // Extraction writes to its input: a nudged zero stays nudged in phi afterwards.
    extract_zero_contour(phi, pts);
    EXPECT_EQ(phi.values.at(0, 0), 0.2f * 0.5f);
    EXPECT_EQ(phi.values.at(1, 1), 0.0f);
    EXPECT_EQ(phi.values.at(2, 1), 0.0f);
    // Cell (0, 0): no product below 0 (the zero at (1, 1) counts as no crossing). Cell (1, 0):
    // only the lower edge 0.5 / -1 crosses: one crossing, so nothing is appended.
    EXPECT_EQ(pts.points.count, 0);

    // A zero whose right neighbour is 0 takes 0.2 times its upper neighbour.
    Ftn2D up;
    up.reset(Mesh2D(2, 2, 0, 1, 0, 1, 0));
    up.values.at(0, 0) = 0.0f;
    up.values.at(1, 0) = 0.0f;
    up.values.at(0, 1) = -3.0f;
    up.values.at(1, 1) = 4.0f;
    extract_zero_contour(up, pts);
    // The result -0.6 also fixes the order: (0, 0) is settled while its right neighbour is still
    // 0. Had (1, 0) already become 0.8, this node would have got 0.2 * 0.8 = 0.16.
    EXPECT_EQ(up.values.at(0, 0), 0.2f * -3.0f);
    EXPECT_EQ(up.values.at(1, 0), 0.2f * 4.0f);

    Ftn2D saddle;
    saddle.reset(Mesh2D(2, 2, 0, 1, 0, 1, 0));
    saddle.values.at(0, 0) = 1.0f;
    saddle.values.at(1, 1) = 1.0f;
    saddle.values.at(1, 0) = -1.0f;
    saddle.values.at(0, 1) = -1.0f;
    Pts2D none;
    extract_zero_contour(saddle, none);
    // Equal signs on the diagonals make all four edges cross, which leaves open how to pair the
    // points, so the cell adds none.
    EXPECT_EQ(none.points.count, 0);
}

TEST(ExtractZeroContour, AppendsTwoCrossingsPerCellInCellOrder) {
    const Mesh2D m(11, 4, 0.0f, 1.0f, 0.0f, 0.3f, 0);
    auto phi = sampled(m, [](float x, float) { return x - 0.05f; });
    Pts2D pts;
    extract_zero_contour(*phi, pts);
    // The three cells add two points each. The crossing on an edge shared by two cells appears
    // twice, as the upper point of one and the lower point of the next; duplicates aren't merged.
    ASSERT_EQ(pts.points.count, 6);  // cells (0, 0), (0, 1), (0, 2)
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(pts.points[2 * c].x, 0.05f, 1e-7f);  // lower edge first
        EXPECT_EQ(pts.points[2 * c].y, m.coord_y(c));
        EXPECT_NEAR(pts.points[2 * c + 1].x, 0.05f, 1e-7f);  // then the upper edge
        EXPECT_EQ(pts.points[2 * c + 1].y, m.coord_y(c + 1));
    }
}

TEST(Reinitialize, AgreesBitForBitWithTheNaiveRules) {
    const Mesh2D m(47, 39, -1.3f, 1.1f, -0.9f, 1.4f, 0);
    auto phi = sampled(m, [](float x, float y) {
        float v = std::sin(4 * x) * std::cos(3 * y) - 0.2f;
        // Rounding to quarters turns values within 0.125 of zero into exact zeros, e.g. 0.1 * 4 =
        // 0.4 rounds to 0, so the nudging rule is used often.
        return std::round(v * 4) / 4;  // many exact zeros and ties
    });
    // The reference grid has to be taken before phi is overwritten.
    ref2d::Grid want = ref2d::grid_of(*phi);
    reinitialize(*phi);
    ref2d::reinit(want, m);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) ASSERT_EQ(bits(phi->values.at(i, j)), bits(want.at(i, j))) << i << "," << j;
}

TEST(Reinitialize, RefusesThinGrids) {
    // A single row of nodes has no cells, so there is nowhere to look for crossings, although phi
    // changes sign along it.
    auto phi = sampled(Mesh2D(7, 1, 0, 1, 0, 1, 0), [](float x, float) { return x - 0.5f; });
    EXPECT_THROW(reinitialize(*phi), MeshError);
    Pts2D pts;
    EXPECT_THROW(extract_zero_contour(*phi, pts), MeshError);
}
