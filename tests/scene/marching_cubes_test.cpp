#include "scene/marching_cubes.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace lumenfold {
namespace {

std::vector<int> row_of(int index) {
    std::vector<int> r;
    for (int n = 0; mc_triangle_table()[index][n] != -1; ++n) r.push_back(mc_triangle_table()[index][n]);
    return r;
}

TEST(MarchingCubesTables, EdgeTableIsSymmetricAndStartsAsPublished) {
    const int start[8] = {0x000, 0x109, 0x203, 0x30a, 0x406, 0x50f, 0x605, 0x70c};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(mc_edge_table()[k], start[k]) << k;
    for (int k = 0; k < 256; ++k) EXPECT_EQ(mc_edge_table()[k], mc_edge_table()[255 - k]) << k;
}

TEST(MarchingCubesTables, RowsQuotedByThePublication) {
    EXPECT_EQ(row_of(0), std::vector<int>{});
    EXPECT_EQ(row_of(255), std::vector<int>{});
    EXPECT_EQ(row_of(1), (std::vector<int>{0, 8, 3}));
    EXPECT_EQ(row_of(3), (std::vector<int>{1, 8, 3, 9, 8, 1}));
    EXPECT_EQ(row_of(15), (std::vector<int>{9, 8, 10, 10, 8, 11}));
    EXPECT_EQ(row_of(128), (std::vector<int>{7, 6, 11}));
}

TEST(MarchingCubesTables, EveryRowNamesExactlyTheCutEdges) {
    for (int k = 0; k < 256; ++k) {
        std::vector<int> r = row_of(k);
        ASSERT_EQ(r.size() % 3, 0u) << k;
        ASSERT_LE(r.size(), 15u) << k;
        EXPECT_EQ(mc_triangle_table()[k][15], -1) << k;
        int named = 0;
        for (int e : r) {
            ASSERT_GE(e, 0);
            ASSERT_LT(e, 12);
            named |= 1 << e;
        }
        EXPECT_EQ(named, mc_edge_table()[k]) << "row " << k;
    }
}

// Each triangle's right-hand normal points to the corners below the iso value: taking
// edge midpoints, the normal has a positive component along (below corner - above corner)
// summed over the triangle's three edges. A transposed pair in a row breaks this.
TEST(MarchingCubesTables, TrianglesFaceTheCornersBelow) {
    const float corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int ends[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                             {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (int k = 1; k < 255; ++k) {
        std::vector<int> r = row_of(k);
        for (std::size_t t = 0; t < r.size(); t += 3) {
            float m[3][3];
            for (int c = 0; c < 3; ++c)
                for (int a = 0; a < 3; ++a)
                    m[c][a] = 0.5f * (corner[ends[r[t + c]][0]][a] + corner[ends[r[t + c]][1]][a]);
            float u[3], w[3];
            for (int a = 0; a < 3; ++a) u[a] = m[1][a] - m[0][a], w[a] = m[2][a] - m[0][a];
            float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            float along = 0;
            for (int c = 0; c < 3; ++c) {
                int a = ends[r[t + c]][0], b = ends[r[t + c]][1];
                int lo = (k >> a) & 1 ? a : b, hi = lo == a ? b : a;
                for (int x = 0; x < 3; ++x) along += n[x] * (corner[lo][x] - corner[hi][x]);
            }
            EXPECT_GT(along, 0) << "row " << k << " triangle " << t / 3;
        }
    }
}

TEST(EdgeIntersection, SnapsAndInterpolates) {
    Vec3 p{0, 0, 0}, q{2, 4, 6};
    struct Case {
        float iso, vp, vq;
        float x;  // expected x; y and z follow the same mu
    } cases[] = {
        {0.f, 0.000005f, 1.f, 0.f},    // within tolerance of vp: p
        {1.f, -1.f, 0.999995f, 2.f},   // within tolerance of vq: q
        {0.5f, 0.2f, 0.200004f, 0.f},  // flat edge: p
        {0.f, -1.f, 3.f, 0.5f},        // mu = 1/4
    };
    for (const Case& c : cases) {
        Vec3 r = EdgeIntersection(c.iso, p, q, c.vp, c.vq);
        EXPECT_FLOAT_EQ(r.x, c.x);
        EXPECT_FLOAT_EQ(r.y, 2 * c.x);
        EXPECT_FLOAT_EQ(r.z, 3 * c.x);
    }
}

TEST(TriangulateCell, OneCornerBelowGivesOneTriangleOnItsEdges) {
    IsoCell cell;
    const float corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (int c = 0; c < 8; ++c) {
        cell.p[c] = Vec3{corner[c][0], corner[c][1], corner[c][2]};
        cell.val[c] = 1.f;
    }
    cell.val[0] = -1.f;  // index 1: edges 0, 8, 3, each cut halfway
    Vec3 tri[5][3];
    ASSERT_EQ(TriangulateCell(cell, 0.f, tri), 1);
    EXPECT_FLOAT_EQ(tri[0][0].x, 0.5f);  // edge 0
    EXPECT_FLOAT_EQ(tri[0][1].z, 0.5f);  // edge 8
    EXPECT_FLOAT_EQ(tri[0][2].y, 0.5f);  // edge 3
    for (int c = 0; c < 8; ++c) cell.val[c] = 0.5f;
    EXPECT_EQ(TriangulateCell(cell, 0.5f, tri), 0);  // all at the iso value: none below
}

}  // namespace
}  // namespace lumenfold
