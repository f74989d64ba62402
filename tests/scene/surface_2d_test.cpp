#include "scene/scene.h"
#include "scene_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

namespace lumenfold {
namespace {

using test::primitives;

TEST(Ftn2DSurface, OneSnakingStripWithPlaneNormals) {
    // z = 0.5 x over [0, 1]^2 with identity framing: every normal is (-0.5, 0, 1)/|.|.
    Scene s;
    Ftn2D f;
    const int nx = 4, ny = 3;
    test::fill_2d(f, Mesh2D(nx, ny, 0.f, 1.f, 0.f, 1.f, 0), [](float x, float) { return 0.5f * x; });
    RecordingSink sink;
    s.DrawFtn2DSurface(f, sink);
    ASSERT_EQ(sink.events[0].kind, SinkEvent::Kind::polygon_mode);
    EXPECT_EQ(sink.events[0].face, Face::front);
    EXPECT_EQ(sink.events[1].face, Face::back);
    EXPECT_EQ(sink.events[1].mode, PolygonMode::fill);
    auto p = primitives(sink);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].kind, Primitive::quad_strip);
    auto v = p[0].vertices();
    ASSERT_EQ(v.size(), static_cast<std::size_t>(2 * nx * (ny - 1)));
    // Row 0 runs left to right, (c, 1) before (c, 0); row 1 right to left, (c, 1) before (c, 2).
    auto node = [&](int c, int r) { return std::make_pair(f.mesh.coord_x(c), f.mesh.coord_y(r)); };
    std::vector<std::pair<int, int>> order;
    for (int c = 0; c < nx; ++c) order.push_back({c, 1}), order.push_back({c, 0});
    for (int c = nx - 1; c >= 0; --c) order.push_back({c, 1}), order.push_back({c, 2});
    for (std::size_t n = 0; n < v.size(); ++n) {
        auto [x, y] = node(order[n].first, order[n].second);
        EXPECT_EQ(v[n].x, x) << n;
        EXPECT_EQ(v[n].y, y) << n;
    }
    const float len = std::sqrt(1.25f);
    // Each vertex is preceded by its colour and its normal.
    for (std::size_t e = 0; e < p[0].inner.size(); e += 3) {
        ASSERT_EQ(p[0].inner[e].kind, SinkEvent::Kind::color);
        ASSERT_EQ(p[0].inner[e + 1].kind, SinkEvent::Kind::normal);
        EXPECT_NEAR(p[0].inner[e + 1].v[0], -0.5f / len, 1e-6);
        EXPECT_NEAR(p[0].inner[e + 1].v[1], 0.f, 1e-6);
        EXPECT_NEAR(p[0].inner[e + 1].v[2], 1.f / len, 1e-6);
    }

    s.m_b_fill_mode = false;
    RecordingSink lines;
    s.DrawFtn2DSurface(f, lines);
    EXPECT_EQ(lines.events[0].mode, PolygonMode::line);
}

TEST(Ftn2DSurface, TooFewNodesDrawNothing) {
    Scene s;
    for (auto [nx, ny] : {std::pair{1, 5}, std::pair{5, 1}, std::pair{0, 0}}) {
        Ftn2D f;
        f.reset(Mesh2D(nx, ny, 0.f, 1.f, 0.f, 1.f, 0));
        RecordingSink sink;
        s.DrawFtn2DSurface(f, sink);
        EXPECT_TRUE(sink.events.empty()) << nx << "x" << ny;
    }
}

// Segment ends of a zero line, keyed by position, counted: where two crossed cells share
// an edge their segments must end at the very same point.
std::map<std::pair<float, float>, int> segment_ends(const std::vector<Vec3>& v) {
    std::map<std::pair<float, float>, int> ends;
    for (const Vec3& p : v) ++ends[{p.x, p.y}];
    return ends;
}

TEST(Ftn2DLevelZero, SegmentsOfAClosedCurveMeetOnSharedEdges) {
    // A circle of radius 0.6 inside [-1, 1]^2: a closed zero line, every end shared by two
    // segments, all red, at height 0, within a cell's width of the circle.
    Scene s;
    Ftn2D f;
    Mesh2D m(21, 21, -1.f, 1.f, -1.f, 1.f, 0);
    test::fill_2d(f, m, [](float x, float y) { return std::sqrt(x * x + y * y) - 0.6f; });
    RecordingSink sink;
    s.DrawFtn2DLevelZero(f, sink);
    auto p = primitives(sink);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].kind, Primitive::lines);
    ASSERT_EQ(p[0].inner[0].kind, SinkEvent::Kind::color);
    EXPECT_EQ(p[0].inner[0].rgb[0], 255);
    EXPECT_EQ(p[0].inner[0].rgb[1], 0);
    auto v = p[0].vertices();
    ASSERT_GT(v.size(), 20u);
    ASSERT_EQ(v.size() % 2, 0u);
    for (const auto& [pos, count] : segment_ends(v)) EXPECT_EQ(count, 2) << pos.first << "," << pos.second;
    for (const Vec3& q : v) {
        EXPECT_EQ(q.z, 0.f);
        EXPECT_NEAR(std::sqrt(q.x * q.x + q.y * q.y), 0.6f, m.dx);
    }
}

TEST(Ftn2DLevelZero, SaddleCellLeavesAGap) {
    // One cell, corners alternating in sign: four crossings, no segment.
    Scene s;
    Ftn2D f;
    test::fill_2d(f, Mesh2D(2, 2, 0.f, 1.f, 0.f, 1.f, 0), [](float x, float y) { return (x - 0.5f) * (y - 0.5f); });
    RecordingSink sink;
    s.DrawFtn2DLevelZero(f, sink);
    EXPECT_TRUE(primitives(sink)[0].vertices().empty());

    // x (y + 0.01) on 4 x 4 nodes: the middle cell alternates in sign, and the four cells
    // around it each carry one segment of the two crossing branches.
    Ftn2D g;
    test::fill_2d(g, Mesh2D(4, 4, -1.f, 1.f, -1.f, 1.f, 0), [](float x, float y) { return x * y + 0.01f * x; });
    RecordingSink gs;
    s.DrawFtn2DLevelZero(g, gs);
    auto v = primitives(gs)[0].vertices();
    // Two branches cross the middle cell; it is skipped, so each branch ends there once.
    int open_ends = 0;
    for (const auto& [pos, count] : segment_ends(v)) open_ends += count == 1;
    EXPECT_GT(v.size(), 0u);
    EXPECT_EQ(open_ends, 8);  // four on the mesh border, four on the saddle cell's edges
}

TEST(Ftn2DLevelZero, ExactZerosAreNudgedInPlace) {
    Scene s;
    Ftn2D f;
    f.reset(Mesh2D(3, 2, 0.f, 2.f, 0.f, 1.f, 0));
    // row j = 0: 0, -1, 2; row j = 1: 0, 0, 0
    f.values.at(0, 0) = 0.f, f.values.at(1, 0) = -1.f, f.values.at(2, 0) = 2.f;
    RecordingSink sink;
    s.DrawFtn2DLevelZero(f, sink);
    EXPECT_FLOAT_EQ(f.values.at(0, 0), -0.2f);  // 0.2 x its right neighbour
    EXPECT_EQ(f.values.at(0, 1), 0.f);          // right and upper neighbours are 0 too
    EXPECT_EQ(f.values.at(2, 1), 0.f);          // last column, last row: stays 0

    // All zero: stays zero, no line.
    Ftn2D z;
    z.reset(Mesh2D(3, 3, 0.f, 1.f, 0.f, 1.f, 0));
    RecordingSink zs;
    s.DrawFtn2DLevelZero(z, zs);
    EXPECT_TRUE(primitives(zs)[0].vertices().empty());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(z.values.at(i, j), 0.f);
}

TEST(Ftn2DLevels, TenLevelsColouredByHeightPlusTheZeroLine) {
    // f = x + 0.05 has no node at any of its levels (nor at zero), so each level is one
    // straight line across the ten rows of cells at x = level - 0.05.
    Scene s;
    Ftn2D f;
    test::fill_2d(f, Mesh2D(11, 11, -1.f, 1.f, -1.f, 1.f, 0), [](float x, float) { return x + 0.05f; });
    RecordingSink sink;
    s.DrawFtn2DLevels(f, sink);
    auto p = primitives(sink);
    ASSERT_EQ(p.size(), 11u);
    EXPECT_EQ(p[0].inner[0].rgb[0], 255);  // the zero line first, in red
    EXPECT_EQ(p[0].vertices().size(), 20u);
    float lo = 0, hi = 0;
    f.z_range(lo, hi);
    for (int n = 0; n < 10; ++n) {
        const auto& prim = p[n + 1];
        auto v = prim.vertices();
        ASSERT_EQ(v.size(), 20u) << n;
        float level = lo + (n + 0.5f) * (hi - lo) / 10.f;
        for (const Vec3& q : v) {
            EXPECT_NEAR(q.x, level - 0.05f, 1e-5);
            EXPECT_NEAR(q.z, level, 1e-6);
        }
        ASSERT_EQ(prim.inner[0].kind, SinkEvent::Kind::color);
        int idx = Scene::ColorIndex(level);
        EXPECT_EQ(prim.inner[0].rgb[0], s.m_color_map.m_n_red[idx]) << n;
        EXPECT_EQ(prim.inner[0].rgb[1], s.m_color_map.m_n_green[idx]) << n;
        EXPECT_EQ(prim.inner[0].rgb[2], s.m_color_map.m_n_blue[idx]) << n;
    }
}

TEST(Ftn2DGrid, LinesSpanTheCubeAtHeightZero) {
    Scene s;
    s.m_f_trans = Vec3{0.f, 0.f, -1.f};
    s.m_f_scale = Vec3{1.f, 1.f, 0.5f};
    Ftn2D f;
    f.reset(Mesh2D(3, 2, 0.f, 1.f, 0.f, 1.f, 0));
    RecordingSink sink;
    s.DrawFtn2DGrid(f, sink);
    auto v = primitives(sink)[0].vertices();
    ASSERT_EQ(v.size(), 2u * (3 + 2));
    for (const Vec3& q : v) EXPECT_FLOAT_EQ(q.z, -0.5f);
    EXPECT_EQ(v[0].y, -1.f);
    EXPECT_EQ(v[1].y, 1.f);
    EXPECT_FLOAT_EQ(v[2].x, 0.5f);
    EXPECT_EQ(v[6].x, -1.f);
    EXPECT_EQ(v[7].x, 1.f);
}

TEST(PointSets, TwoDAsMarkersThreeDInGreyBothUnlitAndWide) {
    // A recording sink that also keeps the drawing state the routines ask for.
    struct StateSink : RecordingSink {
        std::vector<float> sizes;
        std::vector<bool> lit;
        void point_size(float px) override { sizes.push_back(px); }
        void lighting(bool on) override { lit.push_back(on); }
    };
    Scene s;
    Pts2D p2;
    p2.points.push_back(Vec2{1.f, 2.f});
    Pts3D p3;
    p3.points.push_back(Vec3{1.f, 2.f, 3.f});
    StateSink a, b;
    s.DrawPts2D(p2, a);
    s.DrawPts3D(p3, b);
    auto pa = primitives(a), pb = primitives(b);
    // The 2D marker: a dark square, then a white core on the same spot.
    ASSERT_EQ(pa.size(), 2u);
    EXPECT_EQ(pa[0].kind, Primitive::points);
    EXPECT_EQ(pa[0].vertices()[0].z, 0.f);
    ASSERT_EQ(pa[0].inner[0].kind, SinkEvent::Kind::color);
    EXPECT_LT(pa[0].inner[0].rgb[0] + pa[0].inner[0].rgb[1], 60);
    EXPECT_EQ(pa[1].inner[0].rgb[0], 255);
    EXPECT_EQ(pa[1].vertices()[0].x, pa[0].vertices()[0].x);
    ASSERT_GE(a.sizes.size(), 2u);
    EXPECT_GT(a.sizes[0], a.sizes[1]);
    EXPECT_GE(a.sizes[1], 3.f);
    ASSERT_EQ(pb[0].inner[0].kind, SinkEvent::Kind::color);
    EXPECT_EQ(pb[0].inner[0].rgb[0], 128);
    EXPECT_EQ(pb[0].vertices()[0].z, 3.f);
    ASSERT_FALSE(b.sizes.empty());
    EXPECT_GE(b.sizes[0], 3.f);
    // Unlit while drawing, lit again afterwards for what follows in the list.
    for (const StateSink* k : {&a, &b}) {
        ASSERT_EQ(k->lit.size(), 2u);
        EXPECT_FALSE(k->lit[0]);
        EXPECT_TRUE(k->lit[1]);
    }
}

TEST(VectorFields, LongestArrowHasTheFixedLengthAndZeroFieldsDrawNothing) {
    Scene s;
    Vf2D v;
    v.reset(Mesh2D(3, 3, 0.f, 2.f, 0.f, 2.f, 0));  // dx = 1
    v.vectors.at(1, 1) = Vec2{3.f, 4.f};
    v.vectors.at(2, 0) = Vec2{1.f, 0.f};
    RecordingSink sink;
    s.DrawVf2D(v, sink);
    auto pts = primitives(sink)[0].vertices();
    ASSERT_EQ(pts.size(), 18u);
    Vec3 tail = pts[2 * 4], tip = pts[2 * 4 + 1];  // node (1, 1)
    EXPECT_NEAR(tip.x - tail.x, 0.25f * 0.6f, 1e-6);
    EXPECT_NEAR(tip.y - tail.y, 0.25f * 0.8f, 1e-6);

    Vf2D zero;
    zero.reset(Mesh2D(3, 3, 0.f, 1.f, 0.f, 1.f, 0));
    RecordingSink zs;
    s.DrawVf2D(zero, zs);
    EXPECT_TRUE(zs.events.empty());

    Vf3D w;
    w.reset(Mesh3D(2, 2, 2, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f, 0));
    RecordingSink ws;
    s.DrawVf3D(w, ws);
    EXPECT_TRUE(ws.events.empty());
    w.at(1, 0, 1) = Vec3{0.f, 0.f, -2.f};
    s.DrawVf3D(w, ws);
    auto w3 = primitives(ws)[0].vertices();
    ASSERT_EQ(w3.size(), 16u);
    // node (1, 0, 1) is the sixth node (i outer, k inner): its arrow is 1/nx = 0.5 long.
    EXPECT_FLOAT_EQ(w3[2 * 5].z - w3[2 * 5 + 1].z, 0.5f);
    for (const Vec3& q : w3) EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
}

}  // namespace
}  // namespace lumenfold

namespace lumenfold {
namespace {

TEST(NodeBudget, StrideIsTheSmallestThatFitsAndTheLastNodeIsAlwaysDrawn) {
    struct Case {
        int nx, ny;
        long long budget;
        int stride;
        std::vector<int> xs;  // the drawn nodes along x
    };
    const Case cases[] = {
        {5, 5, 0, 1, {0, 1, 2, 3, 4}},   // no budget: every node
        {5, 5, 25, 1, {0, 1, 2, 3, 4}},  // exactly fits
        {5, 5, 24, 2, {0, 2, 4}},        // 3 x 3 fit at stride 2
        {6, 6, 10, 3, {0, 3, 5}},        // stride 2 would draw 4 x 4; the last node is added
        {7, 2, 8, 2, {0, 2, 4, 6}},      // 4 x 2 nodes
        {5000, 5000, 1LL << 20, 5, {}},  // 1001 x 1001
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Scene::NodeStride(c.nx, c.ny, c.budget), c.stride) << c.nx << "x" << c.ny << " budget " << c.budget;
        if (!c.xs.empty()) EXPECT_EQ(Scene::DrawnNodes(c.nx, c.stride), c.xs) << c.nx;
    }
    const std::vector<int> big = Scene::DrawnNodes(5000, 5);
    ASSERT_EQ(big.size(), 1001u);
    EXPECT_EQ(big[999], 4995);
    EXPECT_EQ(big[1000], 4999);
}

TEST(NodeBudget, ASurfaceAboveTheBudgetIsDrawnAtItsStrideAndSaysSo) {
    // z = x y on 9 x 7 nodes, a budget of 20: stride 2 draws nodes 0, 2, 4, 6, 8 by 0, 2, 4, 6.
    Ftn2D f;
    test::fill_2d(f, Mesh2D(9, 7, 0.f, 8.f, 0.f, 6.f, 0), [](float x, float y) { return x * y; });
    f.name = "xy";
    Scene s;
    s.m_n_node_budget = 20;
    s.AppendShown(&f);
    RecordingSink sink;
    s.BuildScene(sink);
    auto p = primitives(sink);
    ASSERT_FALSE(p.empty());
    ASSERT_EQ(p[0].kind, Primitive::quad_strip);
    const auto v = p[0].vertices();
    ASSERT_EQ(v.size(), static_cast<std::size_t>(2 * 5 * 3));
    // Framed into the cube: x = (node - 4) / 4, y = (node - 3) / 3, z = (value - 24) / 24.
    std::map<std::pair<float, float>, float> drawn;
    for (const auto& q : v) drawn[{q.x, q.y}] = q.z;
    EXPECT_EQ(drawn.size(), 20u);
    for (int i : {0, 2, 4, 6, 8})
        for (int j : {0, 2, 4, 6}) {
            const auto at =
                drawn.find({(static_cast<float>(i) - 4.f) * 0.25f, (static_cast<float>(j) - 3.f) * (2.f / 6.f)});
            ASSERT_NE(at, drawn.end()) << i << "," << j;
            EXPECT_NEAR(at->second, (static_cast<float>(i * j) - 24.f) / 24.f, 1e-6) << i << "," << j;
        }
    EXPECT_EQ(s.decimation_note(), "surface 9 x 7 drawn at every 2nd node (5 x 4)");
    // The legend keeps the whole range of the function.
    EXPECT_EQ(s.legend().value_lo, 0.f);
    EXPECT_EQ(s.legend().value_hi, 48.f);

    // Within the budget every node, and no note.
    s.m_n_node_budget = 63;
    RecordingSink whole;
    s.BuildScene(whole);
    EXPECT_EQ(primitives(whole)[0].vertices().size(), static_cast<std::size_t>(2 * 9 * 6));
    EXPECT_EQ(s.decimation_note(), "");
}

TEST(NodeBudget, ArrowsAboveTheBudgetStandAtEveryStrideNodeAndAreThatMuchLonger) {
    Vf2D v;
    v.reset(Mesh2D(9, 9, 0.f, 8.f, 0.f, 8.f, 0));
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) v.vectors.at(i, j) = Vec2{1.f, 0.f};
    Scene s;
    RecordingSink whole;
    s.DrawVf2D(v, whole);
    s.m_n_node_budget = 30;  // stride 2: 5 x 5 arrows
    RecordingSink thin;
    s.DrawVf2D(v, thin);
    const auto a = primitives(whole)[0].vertices(), b = primitives(thin)[0].vertices();
    ASSERT_EQ(a.size(), 2u * 81u);
    ASSERT_EQ(b.size(), 2u * 25u);
    EXPECT_FLOAT_EQ(b[1].x - b[0].x, 2.f * (a[1].x - a[0].x));
    EXPECT_EQ(b[2].y, 2.f);  // the second arrow stands at node (0, 2)
}

}  // namespace
}  // namespace lumenfold

namespace lumenfold {
namespace {

TEST(Legend, EachValueStandsClearOfItsTickAndCentredOnIt) {
    Ftn2D f;
    test::fill_2d(f, Mesh2D(5, 5, -1.f, 1.f, -1.f, 1.f, 0), [](float x, float y) { return 1000.f * x * y; });
    Scene s;
    s.AppendShown(&f);
    RecordingSink build;
    s.BuildScene(build);
    ASSERT_TRUE(s.legend().shown);
    const float width = 640, height = 480;
    RecordingSink out;
    s.DrawOverlay(out, width, height, 0.f, 0.f);
    const auto p = primitives(out);
    // The bar is the one quad strip; its left edge is where the ticks end.
    float bar_left = width;
    for (const auto& q : p)
        if (q.kind == Primitive::quad_strip)
            for (const Vec3& v : q.vertices()) bar_left = std::min(bar_left, v.x);
    ASSERT_LT(bar_left, width);
    // Ticks: horizontal segments ending on the bar's edge; each preceded by its label.
    int ticks = 0;
    for (std::size_t n = 1; n < p.size(); ++n) {
        const auto v = p[n].vertices();
        if (p[n].kind != Primitive::lines || v.size() != 2 || v[1].x != bar_left || v[0].y != v[1].y) continue;
        ++ticks;
        const auto label = p[n - 1].vertices();
        ASSERT_FALSE(label.empty());
        float right = -1e9f, lo = 1e9f, hi = -1e9f;
        for (const Vec3& q : label) {
            right = std::max(right, q.x);
            lo = std::min(lo, q.y);
            hi = std::max(hi, q.y);
        }
        EXPECT_LE(right, v[0].x - 4.0f) << "label " << ticks << " touches its tick";
        EXPECT_NEAR(0.5f * (lo + hi), v[0].y, 0.01f) << "label " << ticks;
    }
    EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace lumenfold
