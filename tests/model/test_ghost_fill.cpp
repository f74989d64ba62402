#include "model/arrays.h"
#include "model/ghost_fill.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lumenfold;

namespace {
// f(i, j, k) = a + b i + c j + d k with small integers: exact in float, so extrapolation
// must reproduce it exactly in every ghost, corners included.
float linear(int i, int j, int k) { return 1.0f + 2.0f * i - 3.0f * j + 0.5f * k; }
}  // namespace

TEST(GhostFill, LinearFunctionContinuesIntoEveryGhost2D) {
    PaddedArray2D a;
    a.allocate(5, 4);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) a.at(i, j) = linear(i, j, 0);
    a.boundary_kind = 1;
    fill_ghosts(a);
    for (int i = -3; i < 8; ++i)
        for (int j = -3; j < 7; ++j) ASSERT_EQ(a.at(i, j), linear(i, j, 0)) << i << "," << j;
    // The 1D reading of the rule: v(-3) = a - 3b and v(n + 2) = a + (n + 1) b relative to v(n-1).
    EXPECT_EQ(a.at(-3, 0), 1.0f - 6.0f);
    EXPECT_EQ(a.at(6, 0), linear(6, 0, 0));
}

TEST(GhostFill, LinearFunctionContinuesIntoEveryGhost3D) {
    PaddedArray3D a;
    a.allocate(4, 3, 5);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 5; ++k) a.at(i, j, k) = linear(i, j, k);
    std::vector<float> interior;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 5; ++k) interior.push_back(a.at(i, j, k));
    fill_ghosts(a);
    for (int i = -3; i < 7; ++i)
        for (int j = -3; j < 6; ++j)
            for (int k = -3; k < 8; ++k) ASSERT_EQ(a.at(i, j, k), linear(i, j, k)) << i << "," << j << "," << k;
    std::size_t p = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 5; ++k) ASSERT_EQ(a.at(i, j, k), interior[p++]) << "interior untouched";
}

TEST(GhostFill, CornerIsExtrapolatedAlongYFromXGhosts) {
    PaddedArray2D a;
    a.allocate(3, 3);
    const float v[3][3] = {{1, 4, 2}, {7, -1, 3}, {0, 5, 9}};  // v[i][j]
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a.at(i, j) = v[i][j];
    fill_ghosts(a);
    float xg0 = 2 * a.at(0, 0) - a.at(1, 0), xg1 = 2 * a.at(0, 1) - a.at(1, 1);
    EXPECT_EQ(a.at(-1, 0), xg0);
    EXPECT_EQ(a.at(-1, -1), 2 * xg0 - xg1);
}

TEST(GhostFill, ShortAxesReadNothingOutsideTheArray) {
    // One interior cell: every ghost of its lines is that value; no cell: zeros.
    PaddedArray3D a;
    a.allocate(1, 2, 1);
    a.at(0, 0, 0) = 4.f;
    a.at(0, 1, 0) = 6.f;
    fill_ghosts(a);
    EXPECT_EQ(a.at(-3, 0, 0), 4.f);
    EXPECT_EQ(a.at(1, 1, 2), 6.f);
    EXPECT_EQ(a.at(0, -1, 0), 2.f) << "the y axis has two cells and extrapolates";
    EXPECT_EQ(a.at(0, 3, -2), 10.f);

    PaddedArray2D e;
    e.allocate(0, 0);
    fill_ghosts(e);  // under ASan, any read outside the 36 cells would fail here
    for (std::size_t c = 0; c < e.cell_count(); ++c) EXPECT_EQ(e.data[c], 0.f);
}
