// The shared zero-level rules: the zero nudge reads every neighbour as it was before the
// pass, whatever the visiting order, and marching squares lists a cell's crossings in
// edge order.
#include "model/zero_level.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace lumenfold;

TEST(ZeroLevel, NudgeBorrowsFromTheFirstNonZeroNeighbourAsItWasBeforeThePass) {
    struct Case {
        const char* what;
        int nx, ny, nz;
        std::vector<float> v, want;  // x fastest, then y, then z
        std::vector<std::pair<std::ptrdiff_t, float>> changed;
    } cases[] = {
        // (0,0) sees (1,0) and (0,1) still 0 and stays; (1,0) borrows from (2,0); (0,1)
        // from (1,1); (2,1) has no later neighbour.
        {"2D", 3, 2, 1, {0, 0, 4, 0, 2, 0}, {0, 0.8f, 4, 0.4f, 2, 0}, {{1, 0.f}, {3, 0.f}}},
        // +z is the last resort; (1,0,0) has no non-zero neighbour left.
        {"3D", 2, 1, 2, {0, -0.f, 3, 0}, {0.6f, -0.f, 3, 0}, {{0, 0.f}}},
        {"no zero", 2, 2, 1, {1, -2, 3, -4}, {1, -2, 3, -4}, {}},
    };
    for (const Case& c : cases) {
        std::vector<float> v = c.v;
        std::vector<std::pair<std::ptrdiff_t, float>> changed;
        nudge_zeros(v.data(), c.nx, c.ny, c.nz, c.nx, std::ptrdiff_t(c.nx) * c.ny,
                    [&](std::ptrdiff_t at, float old) { changed.emplace_back(at, old); });
        EXPECT_EQ(v, c.want) << c.what;
        EXPECT_EQ(changed, c.changed) << c.what;
    }
}

TEST(ZeroLevel, MarchingSquaresListsBottomLeftRightTop) {
    Vec2 p[4];
    // A vertical zero line through x = 0.5: bottom then top.
    ASSERT_EQ(square_crossings(-1, 1, -1, 1, 0, 1, 0, 1, p), 2);
    EXPECT_EQ(p[0].x, 0.5f);
    EXPECT_EQ(p[0].y, 0.f);
    EXPECT_EQ(p[1].x, 0.5f);
    EXPECT_EQ(p[1].y, 1.f);
    // A corner cut at (x0, y0): bottom at 0.25 along x, left at 0.25 along y.
    ASSERT_EQ(square_crossings(-1, 3, 3, 3, 0, 1, 0, 1, p), 2);
    EXPECT_EQ(p[0].x, 0.25f);
    EXPECT_EQ(p[1].y, 0.25f);
    EXPECT_EQ(p[1].x, 0.f);
    // A saddle crosses all four edges; a zero corner crosses none (0 * b is not below 0).
    EXPECT_EQ(square_crossings(-1, 1, 1, -1, 0, 1, 0, 1, p), 4);
    EXPECT_EQ(square_crossings(0, 1, 1, 1, 0, 1, 0, 1, p), 0);
}
