/*
 * Checks how values turn into palette colours, how the shown signals are fitted to the view, and
 * which primitives the show flags select. The drawing tests share one path: signals are appended
 * to a Scene, BuildScene sends its output to a RecordingSink, and primitives() groups the recorded
 * events back into bracketed primitives. Each build ends with the three primitives of the bounding
 * box, so expected counts include them or drop them first. A Scene keeps its flags and its list
 * between builds, so reusing one carries both over.
 */
#include "scene/scene.h"
#include "scene_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumenfold {
namespace {

using test::primitives;

// The entries sit on both sides of each 64-entry segment boundary, where one channel is full and
// another ramps by 4 per index. Index 63 has green 63 * 4 = 252, index 127 has red 255 - 63 * 4 =
// 3, and the last entry ends at green 3, not 0.
TEST(ColorMap, SegmentEnds) {
    ColorMap m;
    struct Entry {
        int index, r, g, b;
    } table[] = {{0, 255, 0, 0},     {63, 255, 252, 0},  {64, 255, 255, 0}, {127, 3, 255, 0}, {128, 0, 255, 0},
                 {191, 0, 255, 252}, {192, 0, 255, 255}, {254, 0, 7, 255},  {255, 0, 3, 255}};
    for (const Entry& e : table) {
        EXPECT_EQ(m.m_n_red[e.index], e.r) << e.index;
        EXPECT_EQ(m.m_n_green[e.index], e.g) << e.index;
        EXPECT_EQ(m.m_n_blue[e.index], e.b) << e.index;
    }
}

// The expected indices agree with truncating (v + 1) * 127: -0.8 gives 25.4 and so 25, whose green
// is 25 * 4 = 100. At 1.02 the product is 256.54, and the expected 1 is what 256 leaves after
// division by 255.
TEST(SetColorByValue, ValuesOfTheSectionsAndTheEnds) {
    Scene s;
    struct Case {
        float v;
        int index;
        std::uint8_t r, g, b;
    } cases[] = {
        {-1.0f, 0, 255, 0, 0},
        {0.0f, 127, 3, 255, 0},
        {1.0f, 254, 0, 7, 255},
        // the nine section colours, computed as the sections compute their value
        {float((1 - 5) * 0.2), 25, 255, 100, 0},
        {float((2 - 5) * 0.2), 50, 255, 200, 0},
        {float((3 - 5) * 0.2), 76, 207, 255, 0},
        {float((4 - 5) * 0.2), 101, 107, 255, 0},
        {float((6 - 5) * 0.2), 152, 0, 255, 96},
        {float((7 - 5) * 0.2), 177, 0, 255, 196},
        {float((8 - 5) * 0.2), 203, 0, 211, 255},
        {1.02f, 1, 255, 4, 0},  // just above 1 wraps back to the red end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Scene::ColorIndex(c.v), c.index) << c.v;
        RecordingSink sink;
        s.SetColorByValue(sink, c.v);
        // One call must emit a single colour event, and the ASSERT also guards the events[0] reads
        // below.
        ASSERT_EQ(sink.events.size(), 1u);
        EXPECT_EQ(sink.events[0].rgb[0], c.r) << c.v;
        EXPECT_EQ(sink.events[0].rgb[1], c.g) << c.v;
        EXPECT_EQ(sink.events[0].rgb[2], c.b) << c.v;
    }
}

// Converting a NaN or an out-of-range float to int is undefined in C++, so these inputs have to be
// handled before the cast. Most are only required to land in 0..255; -2 and NaN are pinned to the
// red end, index 0.
TEST(SetColorByValue, IndexStaysInTheTableForAnyInput) {
    const float inf = std::numeric_limits<float>::infinity();
    for (float v : {-1.5f, -2.0f, -1e30f, -inf, std::nanf(""), 3.0f, 1e9f, 1e30f, inf}) {
        int idx = Scene::ColorIndex(v);
        EXPECT_GE(idx, 0) << v;
        EXPECT_LT(idx, 256) << v;
    }
    EXPECT_EQ(Scene::ColorIndex(-2.0f), 0);
    EXPECT_EQ(Scene::ColorIndex(std::nanf("")), 0);
}

TEST(Lighting, ConvertedValues) {
    Scene s;
    LightingValues l = s.lighting();
    EXPECT_FLOAT_EQ(l.light_position[0], 2.0f);
    EXPECT_FLOAT_EQ(l.light_position[1], 4.4f);
    EXPECT_FLOAT_EQ(l.light_position[2], 6.0f);
    EXPECT_EQ(l.light_position[3], 1.0f);
    EXPECT_FLOAT_EQ(l.light_ambient[0], 0.15f);
    EXPECT_FLOAT_EQ(l.light_diffuse[1], 0.70f);
    EXPECT_EQ(l.mat_diffuse[3], 1.0f);
    EXPECT_EQ(l.mat_ambient[3], 0.0f);
    EXPECT_FLOAT_EQ(l.mat_shininess, 89.6f);
    EXPECT_EQ(l.mat_emission[0], 0.0f);
    float c[4];
    s.clear_color(c);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[3], 0.0f);
}

// Each command must clear the other two flags as well as set its own. The calls run on one Scene,
// so every step starts from the state the previous one left.
TEST(ShowFlags, FourDCommandsAreExclusive) {
    Scene s;
    s.ShowSection1();
    EXPECT_TRUE(s.m_b_section1_show);
    EXPECT_FALSE(s.m_b_level_zero_show || s.m_b_section2_show);
    s.ShowSection2();
    EXPECT_TRUE(s.m_b_section2_show);
    EXPECT_FALSE(s.m_b_level_zero_show || s.m_b_section1_show);
    s.ShowLevelZero();
    EXPECT_TRUE(s.m_b_level_zero_show);
    EXPECT_FALSE(s.m_b_section1_show || s.m_b_section2_show);
}

// The list hands back the same addresses it was given. Removing position 1 closes the gap, so c
// moves from 2 to 1, and an index past the end changes nothing.
TEST(ShownList, AppendAndRemove) {
    Scene s;
    Pts2D a, b, c;
    s.AppendShown(&a);
    s.AppendShown(&b);
    s.AppendShown(&c);
    s.RemoveShownAt(1);
    s.RemoveShownAt(7);  // ignored
    ASSERT_EQ(s.ShownCount(), 2);
    EXPECT_EQ(s.ShownAt(0), &a);
    EXPECT_EQ(s.ShownAt(1), &c);
    s.ClearShown();
    EXPECT_EQ(s.ShownCount(), 0);
}

// Records the framing that is in force while a signal is drawn.
class FramingProbe : public SignalData {
public:
    // Fixed ends of the three ranges, returned as given by the overrides below. They let a test
    // widen the framing without adding any primitive.
    float x0, x1, y0, y1, z0, z1;
    FramingProbe(float a, float b, float c, float d, float e, float f) : x0(a), x1(b), y0(c), y1(d), z0(e), z1(f) {}
    void x_range(float& min, float& max) const override { min = x0, max = x1; }
    void y_range(float& min, float& max) const override { min = y0, max = y1; }
    void z_range(float& min, float& max) const override { min = z0, max = z1; }
};

// The bounding box is always last: two loops and four lines, white.
void expect_bounding_box_tail(const RecordingSink& sink) {
    auto p = primitives(sink);
    // Without this check p.size() - 3 would wrap around for a short stream. A failed ASSERT leaves
    // only this helper, and the calling test carries on.
    ASSERT_GE(p.size(), 3u);
    const auto& lines = p[p.size() - 1];
    EXPECT_EQ(p[p.size() - 3].kind, Primitive::line_loop);
    EXPECT_EQ(p[p.size() - 2].kind, Primitive::line_loop);
    EXPECT_EQ(lines.kind, Primitive::lines);
    EXPECT_EQ(lines.vertices().size(), 8u);
}

TEST(BuildScene, EmptyListDrawsOnlyTheBox) {
    Scene s;
    RecordingSink sink;
    s.BuildScene(sink);
    auto p = primitives(sink);
    ASSERT_EQ(p.size(), 3u);
    expect_bounding_box_tail(sink);
    EXPECT_EQ(sink.events[0].kind, SinkEvent::Kind::color);
    EXPECT_EQ(sink.events[0].rgb[0], 255);
}

TEST(BuildScene, FramesEverySignalAndResetsPanAndZoom) {
    Scene s;
    s.m_f_trans = Vec3{0.3f, 0.3f, 0.3f};  // a pan the build must discard
    Ftn1D curve;
    curve.reset(Mesh1D(5, 2.f, 6.f, 0));                                     // x in [2, 6]
    for (int j = 0; j < 5; ++j) curve.values.at(j) = static_cast<float>(j);  // y in [0, 4]
    FramingProbe data(-10.f, -8.f, 0.f, 1.f, 0.f, 0.f);                      // a "Data" tag: widens x, draws nothing
    s.AppendShown(&curve);
    s.AppendShown(&data);
    RecordingSink sink;
    s.BuildScene(sink);
    auto p = primitives(sink);
    ASSERT_EQ(p.size(), 4u);  // the curve and the box
    ASSERT_EQ(p[0].kind, Primitive::line_strip);
    auto v = p[0].vertices();
    ASSERT_EQ(v.size(), 5u);
    // x in [-10, 6] -> scale 2/16, y in [0, 4] -> scale 1/2, flat z -> scale 1, translation 0.
    EXPECT_FLOAT_EQ(v[0].x, (2.f + 2.f) * 0.125f);
    // The joint x range is centred at -2, so the curve's last node maps to (6 + 2) * 0.125 = 1,
    // while its first lands at 0.5 instead of -1 because the probe stretches the range to the
    // left.
    EXPECT_FLOAT_EQ(v[4].x, 1.f);
    EXPECT_FLOAT_EQ(v[0].y, -1.f);
    EXPECT_FLOAT_EQ(v[4].y, 1.f);
    EXPECT_EQ(v[2].z, 0.f);
    EXPECT_EQ(s.m_f_trans.x, 0.f);
    // The fit used 0.125 in x, yet this reads 1: the member holds the zoom, apart from the scale
    // that fits the data.
    EXPECT_EQ(s.m_f_scale.x, 1.f);
    expect_bounding_box_tail(sink);
}

TEST(BuildScene, EqualScaleAndZeroExtents) {
    // A Pts3D whose points share one x: zero x extent gets scale 1, as z does.
    Scene s;
    Pts3D pts;
    pts.points.push_back(Vec3{5.f, 0.f, 0.f});
    pts.points.push_back(Vec3{5.f, 4.f, 1.f});
    s.AppendShown(&pts);
    RecordingSink sink;
    s.BuildScene(sink);
    auto v = primitives(sink)[0].vertices();
    ASSERT_EQ(v.size(), 2u);
    // Dividing by the zero extent would give an infinite scale, and 0 times infinity is NaN; hence
    // the finiteness check below.
    EXPECT_EQ(v[0].x, 0.f);  // (5 - 5) * 1
    EXPECT_FLOAT_EQ(v[1].y, 1.f);
    EXPECT_FLOAT_EQ(v[1].z, 1.f);
    for (const Vec3& q : v) EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));

    // Equal scale: a Ftn1D over [0, 8] with values in [0, 1] and flat z -> min(1/4, 2, 1).
    Scene e;
    e.m_b_equal_scale = true;
    Ftn1D c;
    c.reset(Mesh1D(3, 0.f, 8.f, 0));
    // Only the last node is set; the value range [0, 1] relies on reset leaving the others at
    // zero.
    c.values.at(2) = 1.f;
    e.AppendShown(&c);
    RecordingSink es;
    e.BuildScene(es);
    auto w = primitives(es)[0].vertices();
    EXPECT_FLOAT_EQ(w[2].x, 1.f);
    EXPECT_FLOAT_EQ(w[2].y, 0.125f);  // (1 - 0.5) / 4
}

TEST(BuildScene, DispatchFollowsTheFlags) {
    Ftn2D f;
    test::fill_2d(f, Mesh2D(4, 4, -1.f, 1.f, -1.f, 1.f, 0), [](float x, float y) { return x + 0.5f * y; });
    // Appends f on every call without clearing, so each Scene may be passed only once; a second
    // call would draw f twice.
    auto kinds = [&](Scene& s) {
        RecordingSink sink;
        s.AppendShown(&f);
        s.BuildScene(sink);
        std::vector<Primitive> k;
        for (auto& p : primitives(sink)) k.push_back(p.kind);
        k.resize(k.size() - 3);  // drop the box
        return k;
    };
    Scene defaults;
    EXPECT_EQ(kinds(defaults), std::vector<Primitive>{Primitive::quad_strip});
    Scene zero;
    zero.m_b_lvl_show = zero.m_b_lvl_zero = true;
    zero.m_b_grd_show = true;
    EXPECT_EQ(kinds(zero), (std::vector<Primitive>{Primitive::quad_strip, Primitive::lines, Primitive::lines}));
    Scene all;
    all.m_b_lvl_show = true;  // "Lvl all": zero line and ten levels
    all.m_b_ftn_show = false;
    EXPECT_EQ(kinds(all), std::vector<Primitive>(11, Primitive::lines));
}

TEST(BuildScene, ThreeDFunctionsFollowTheFourDFlags) {
    Ftn3D f;
    test::make_sphere(f, 8, 0.5f);
    Ftn3DLocal band;
    band.reset(f.mesh);
    band.values.copy_cells_from(f.values.data);
    // Tagging every node as known makes the band cover the whole mesh, so no cell is missing
    // because of its tags.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 8; ++k) band.tags.at(i, j, k) = TAG_KNOWN;
    // Clears the list first, so one Scene can serve several signals while its flags persist. The
    // line count comes back through the reference and is restarted on each call.
    auto triangle_brackets = [](Scene& s, SignalData& signal, int& line_brackets) {
        s.ClearShown();
        s.AppendShown(&signal);
        RecordingSink sink;
        s.BuildScene(sink);
        int tris = 0;
        line_brackets = 0;
        for (const auto& p : primitives(sink)) {
            tris += p.kind == Primitive::triangles;
            line_brackets += p.kind == Primitive::lines;
        }
        --line_brackets;  // the bounding box's
        return tris;
    };
    int lines = 0;
    Scene s;
    EXPECT_EQ(triangle_brackets(s, f, lines), 1);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(triangle_brackets(s, band, lines), 1);
    s.m_b_grid_show = true;
    s.ShowSection1();
    // Same Scene, now with the grid and first section on: the full function goes from 1 triangle
    // bracket to 9, the band function to 3, and each gains one line bracket.
    EXPECT_EQ(triangle_brackets(s, f, lines), 9);
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(triangle_brackets(s, band, lines), 3);
    EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace lumenfold
