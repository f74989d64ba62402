/*
 * Pins down the built-in point sets, made by index or by name: their points and order, the ranges
 * derived from them, and the null result for a set that doesn't exist.
 */
#include "levelset2d/point_sets.h"

#include <gtest/gtest.h>

using namespace lumenfold;

TEST(PointSets, BuiltInSetsHoldTheirPointsInOrder) {
    auto t = make_point_set(0);
    ASSERT_TRUE(t);
    EXPECT_STREQ(t->name.c_str(), "Triangle 2D");
    ASSERT_EQ(t->points.count, 3);
    EXPECT_EQ(t->points[0].x, 1.0f);
    EXPECT_EQ(t->points[1].x, -1.0f);
    EXPECT_EQ(t->points[2].x, 0.0f);
    EXPECT_EQ(t->points[2].y, 1.732f);  // the float nearest 1.732, not sqrt(3)
    EXPECT_NE(t->points[2].y, std::sqrt(3.0f));

    auto r = make_point_set("Rectangle 2D");
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->name.c_str(), "Rectangle 2D");
    const float want[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    ASSERT_EQ(r->points.count, 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(r->points[k].x, want[k][0]);
        EXPECT_EQ(r->points[k].y, want[k][1]);
    }
    // Each growth goes from n to 2n + 1; the fourth point no longer fits in 3.
    EXPECT_EQ(r->points.capacity, 7);  // grown by push_back: 0, 1, 3, 7
    EXPECT_EQ(r->type_tag(), "Pts2D");
}

TEST(PointSets, RangesAreWidenedByOne) {
    float lo, hi;
    auto t = make_point_set(0);
    // The points span [-1, 1] in x and [0, 1.732] in y, and each end moves out by one.
    t->x_range(lo, hi);
    EXPECT_EQ(lo, -2.0f);
    EXPECT_EQ(hi, 2.0f);
    t->y_range(lo, hi);
    EXPECT_EQ(lo, -1.0f);
    EXPECT_FLOAT_EQ(hi, 2.732f);
}

TEST(PointSets, UnknownSetsMakeNothing) {
    EXPECT_EQ(make_point_set(-1), nullptr);
    EXPECT_EQ(make_point_set(2), nullptr);
    // Names are matched with their case.
    EXPECT_EQ(make_point_set("triangle 2d"), nullptr);
    // The cast makes this a lookup by name; a null name finds nothing.
    EXPECT_EQ(make_point_set(static_cast<const char*>(nullptr)), nullptr);
}
