// The window draws a scene from a GeometrySink's arrays: they must hold exactly the
// vertices of the stream, each with the normal and colour current at it (as legacy GL
// would give them), and the brackets and state changes in their order.
#include "scene/geometry_sink.h"
#include "scene/recording_sink.h"
#include "scene/scene.h"
#include "scene_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace lumenfold {
namespace {

// A vertex as GL sees it: position, the current normal and colour.
struct Resolved {
    float p[3], n[3];
    std::uint8_t c[3];
    bool operator==(const Resolved& o) const {
        return std::memcmp(p, o.p, sizeof p) == 0 && std::memcmp(n, o.n, sizeof n) == 0 &&
               std::memcmp(c, o.c, sizeof c) == 0;
    }
};
struct Bracket {
    Primitive kind;
    std::vector<Resolved> v;
};

// The recorded stream resolved: GL's initial normal (0, 0, 1) and colour (white).
std::vector<Bracket> resolve(const RecordingSink& s) {
    std::vector<Bracket> out;
    float n[3] = {0, 0, 1};
    std::uint8_t c[3] = {255, 255, 255};
    for (const SinkEvent& e : s.events) {
        switch (e.kind) {
            case SinkEvent::Kind::begin: out.push_back(Bracket{e.primitive, {}}); break;
            case SinkEvent::Kind::normal: std::memcpy(n, e.v, sizeof n); break;
            case SinkEvent::Kind::color: std::memcpy(c, e.rgb, sizeof c); break;
            case SinkEvent::Kind::vertex: {
                Resolved r{};
                std::memcpy(r.p, e.v, sizeof r.p);
                std::memcpy(r.n, n, sizeof n);
                std::memcpy(r.c, c, sizeof c);
                out.back().v.push_back(r);
                break;
            }
            default: break;
        }
    }
    // Empty brackets draw nothing.
    std::vector<Bracket> drawn;
    for (Bracket& b : out)
        if (!b.v.empty()) drawn.push_back(std::move(b));
    return drawn;
}

std::vector<Bracket> brackets(const GeometrySink& g) {
    std::vector<Bracket> out;
    for (const GeometrySink::Command& c : g.commands()) {
        if (c.kind != GeometrySink::Command::Kind::draw) continue;
        Bracket b{c.primitive, {}};
        for (std::size_t i = c.first; i < c.first + c.count; ++i) {
            Resolved r{};
            std::memcpy(r.p, &g.positions()[3 * i], sizeof r.p);
            std::memcpy(r.n, &g.normals()[3 * i], sizeof r.n);
            for (int k = 0; k < 3; ++k) r.c[k] = g.colors()[4 * i + static_cast<std::size_t>(k)];
            EXPECT_EQ(g.colors()[4 * i + 3], 255);
            b.v.push_back(r);
        }
        out.push_back(std::move(b));
    }
    return out;
}

TEST(GeometrySink, HoldsEveryVertexWithItsCurrentNormalAndColourInStreamOrder) {
    // A surface with its zero line, points over it, arrows, and a curve that sets no
    // colour of its own (it draws in the colour left current before it).
    Ftn2D f;
    test::fill_2d(f, Mesh2D(7, 5, -1.f, 1.f, -1.f, 1.f, 0), [](float x, float y) { return x * y + 0.1f; });
    Pts2D pts;
    pts.points.push_back(Vec2{0.25f, 0.5f});
    pts.points.push_back(Vec2{-0.5f, 0.f});
    Ftn1D curve;
    curve.reset(Mesh1D(4, -1.f, 1.f, 0));
    for (int i = 0; i < 4; ++i) curve.values.at(i) = static_cast<float>(i) * 0.5f;
    Scene s;
    s.m_b_lvl_show = s.m_b_lvl_zero = true;
    for (SignalData* d : std::initializer_list<SignalData*>{&f, &pts, &curve}) s.AppendShown(d);
    RecordingSink direct;
    s.BuildScene(direct);
    GeometrySink g;
    s.BuildScene(g);

    const std::vector<Bracket> want = resolve(direct), got = brackets(g);
    ASSERT_EQ(got.size(), want.size());
    std::size_t vertices = 0;
    for (std::size_t b = 0; b < want.size(); ++b) {
        EXPECT_EQ(got[b].kind, want[b].kind) << b;
        ASSERT_EQ(got[b].v.size(), want[b].v.size()) << b;
        for (std::size_t i = 0; i < want[b].v.size(); ++i) EXPECT_TRUE(got[b].v[i] == want[b].v[i]) << b << ":" << i;
        vertices += want[b].v.size();
    }
    EXPECT_EQ(g.vertex_count(), vertices);

    // The state changes come between the brackets in their order: the surface's fill
    // modes first, the zero line unlit and drawn nearer, then lit again.
    std::vector<GeometrySink::Command::Kind> kinds;
    for (const auto& c : g.commands()) kinds.push_back(c.kind);
    using K = GeometrySink::Command::Kind;
    ASSERT_GE(kinds.size(), 8u);
    EXPECT_EQ((std::vector<K>(kinds.begin(), kinds.begin() + 8)),
              (std::vector<K>{K::polygon_mode, K::polygon_mode, K::draw, K::lighting, K::depth_bias, K::line_width,
                              K::draw, K::line_width}));
    EXPECT_FALSE(g.commands()[3].on);
    EXPECT_TRUE(g.commands()[4].on);
    EXPECT_EQ(g.commands()[5].value, 2.f);

    // Replayed into a recording sink it resolves to the same vertices.
    RecordingSink again;
    g.replay(again);
    const std::vector<Bracket> replayed = resolve(again);
    ASSERT_EQ(replayed.size(), want.size());
    for (std::size_t b = 0; b < want.size(); ++b) {
        ASSERT_EQ(replayed[b].v.size(), want[b].v.size());
        for (std::size_t i = 0; i < want[b].v.size(); ++i) EXPECT_TRUE(replayed[b].v[i] == want[b].v[i]);
    }
}

TEST(GeometrySink, VerticesOutsideABracketAndEmptyBracketsLeaveNothing) {
    GeometrySink g;
    g.vertex(1, 2, 3);
    g.begin(Primitive::lines);
    g.end();
    g.end();
    EXPECT_EQ(g.vertex_count(), 0u);
    EXPECT_TRUE(g.commands().empty());
    g.color(1, 2, 3);
    g.begin(Primitive::points);
    g.vertex(4, 5, 6);
    g.end();
    ASSERT_EQ(g.commands().size(), 1u);
    EXPECT_EQ(g.commands()[0].count, 1u);
    EXPECT_EQ(g.colors(), (std::vector<std::uint8_t>{1, 2, 3, 255}));
    EXPECT_EQ(g.normals(), (std::vector<float>{0, 0, 1}));
}

}  // namespace
}  // namespace lumenfold
