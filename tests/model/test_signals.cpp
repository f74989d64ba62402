/*
 * Covers the signal types: functions on 1D to 3D meshes, vector fields and point sets, with their
 * tags and the ranges they report. A mesh-based signal starts with a default mesh and empty
 * storage; reset() takes a new mesh and sizes the values to match, after which at() fills nodes
 * and the range and gradient queries read them. Ranges over values skip the ghost cells and, in
 * tagged_range, the nodes off the band.
 */
#include "model/signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumenfold;

TEST(Signals, TypeTagsAreExact) {
    Ftn1D f1;
    Ftn2D f2;
    Ftn3D f3;
    Ftn3DLocal fl;
    Vf2D v2;
    Vf3D v3;
    Pts2D p2;
    Pts3D p3;
    struct Case {
        const SignalData* s;
        const char* tag;
    };
    const Case cases[] = {{&f1, "Ftn1D"}, {&f2, "Ftn2D"}, {&f3, "Ftn3D"}, {&fl, "Ftn3DLocal"},
                          {&v2, "Vf2D"},  {&v3, "Vf3D"},  {&p2, "Pts2D"}, {&p3, "Pts3D"}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.s->type_tag().compare(c.tag), 0) << c.tag;
        EXPECT_EQ(c.s->name.length(), 0);
    }
    // Ftn3D is a prefix of this tag, so compare must look past the end of the shorter string.
    const SignalData& base = fl;
    EXPECT_NE(base.type_tag().compare("Ftn3D"), 0) << "dispatch is on the tag, not the class";
}

TEST(Signals, DefaultsAreTheElevenNodeUnitMesh) {
    Ftn2D f;
    EXPECT_EQ(f.mesh.nx, 11);
    EXPECT_FLOAT_EQ(f.mesh.dx, 0.1f);
    // The mesh has 11 nodes a side, but the values are still sized 0 x 0: the 36 cells are only
    // the ghost border, (0 + 6)^2. Storing node values needs a reset() first.
    EXPECT_EQ(f.values.cell_count(), 36u);
    Ftn1D g;
    EXPECT_EQ(g.values.capacity, 6);
    EXPECT_EQ(g.values.n, 0);
}

TEST(Signals, DataRangesUseInteriorValuesOnly) {
    Ftn1D f;
    f.reset(Mesh1D(4, 0, 3, 0));
    for (int i = 0; i < 4; ++i) f.values.at(i) = 2.5f;
    f.values.data[0] = 100.f;  // a ghost
    float lo, hi;
    f.y_range(lo, hi);
    EXPECT_EQ(lo, 2.5f);
    EXPECT_EQ(hi, 2.5f);

    Ftn2D g;
    g.reset(Mesh2D(3, 2, -1, 1, 0, 1, 0));
    const float v[3][2] = {{1, -4}, {7, 0}, {2, 2}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j) g.values.at(i, j) = v[i][j];
    g.values.at(-1, 0) = -99.f;
    g.values.at(3, 1) = 99.f;
    g.z_range(lo, hi);
    EXPECT_EQ(lo, -4.f);
    EXPECT_EQ(hi, 7.f);
    g.x_range(lo, hi);
    EXPECT_EQ(lo, -1.f);
    EXPECT_EQ(hi, 1.f);
}

TEST(Signals, PointSetRanges) {
    Pts2D p;
    float lo, hi;
    // An empty 2D set answers -1..1, and a single point is widened by 1 on both sides, so 2 gives
    // 1..3; the empty 3D set below answers 0..0 instead.
    p.x_range(lo, hi);
    EXPECT_EQ(lo, -1.f);
    EXPECT_EQ(hi, 1.f);
    p.points.push_back(Vec2{2, 3});
    p.x_range(lo, hi);
    EXPECT_EQ(lo, 1.f);
    EXPECT_EQ(hi, 3.f);
    p.y_range(lo, hi);
    EXPECT_EQ(lo, 2.f);
    EXPECT_EQ(hi, 4.f);

    Pts3D q;
    q.z_range(lo, hi);
    EXPECT_EQ(lo, 0.f);
    EXPECT_EQ(hi, 0.f);
    for (Vec3 v : {Vec3{1, 5, -2}, Vec3{1, -3, 4}, Vec3{0, 5, 1}}) q.points.push_back(v);
    q.y_range(lo, hi);
    EXPECT_EQ(lo, -3.f);
    EXPECT_EQ(hi, 5.f);
}

TEST(Signals, Ftn3DQueries) {
    Ftn3D f;
    f.reset(Mesh3D(5, 4, 3, 0, 1, 0, 1, 0, 1, 0));
    // The values are 2x - y, so the range runs from -1 at (0, 1) to 2 at (1, 0), and the gradient
    // (2, -1, 0) has length sqrt(5) everywhere.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 3; ++k) f.values.at(i, j, k) = 2 * f.mesh.coord_x(i) - f.mesh.coord_y(j);
    float lo, hi;
    f.value_range(lo, hi);
    EXPECT_FLOAT_EQ(lo, -1.f);
    EXPECT_FLOAT_EQ(hi, 2.f);
    Vec3 g;
    float x = 0.3f, y = 0.5f, z = 0.2f;
    f.gradient_direction(x, y, z, g);
    EXPECT_NEAR(g.x, 2 / std::sqrt(5.f), 1e-5);
    EXPECT_NEAR(g.y, -1 / std::sqrt(5.f), 1e-5);
    EXPECT_NEAR(g.z, 0.f, 1e-6);

    Ftn3D flat;
    flat.reset(Mesh3D(3, 3, 3, 0, 1, 0, 1, 0, 1, 0));
    float c = 0.5f;
    flat.gradient_direction(c, c, c, g);
    EXPECT_FALSE(std::isnan(g.x) || std::isnan(g.y) || std::isnan(g.z)) << "a flat cell has no NaN normal";
}

TEST(Signals, BandRangeAndVectorFields) {
    Ftn3DLocal f;
    f.reset(Mesh3D(3, 3, 3, 0, 1, 0, 1, 0, 1, 0));
    float lo, hi;
    f.tagged_range(lo, hi);
    // lo above hi is how a caller can tell that no node was tagged.
    EXPECT_EQ(lo, 3.4e38f) << "no band node: the initial values come back";
    EXPECT_EQ(hi, -3.4e38f);
    f.values.at(1, 1, 1) = -0.5f;
    f.tags.at(1, 1, 1) = TAG_INSIDE;
    f.values.at(2, 2, 2) = 9.f;  // off the band
    f.values.at(0, 1, 2) = 0.25f;
    f.tags.at(0, 1, 2) = TAG_KNOWN;
    f.tagged_range(lo, hi);
    EXPECT_EQ(lo, -0.5f);
    EXPECT_EQ(hi, 0.25f);

    Vf3D v;
    v.reset(Mesh3D(2, 3, 4, 0, 1, 0, 1, -1, 1, 0));
    EXPECT_EQ(v.vectors.count, 24);
    v.at(1, 2, 3) = Vec3{3, 4, 0};
    // Vectors have no ghost layers and the last index runs fastest: (1 * 3 + 2) * 4 + 3 = 23, the
    // last of 24.
    EXPECT_EQ(&v.at(1, 2, 3), v.vectors.data + 23);
    EXPECT_EQ(v.max_length(), 5.f);
    v.z_range(lo, hi);
    EXPECT_EQ(lo, -1.f);
    EXPECT_EQ(hi, 1.f);

    Vf2D w;
    w.reset(Mesh2D(2, 2, 0, 1, 0, 1, 0));
    w.vectors.at(1, 0) = Vec2{0, -2};
    EXPECT_EQ(w.max_length(), 2.f);
}
