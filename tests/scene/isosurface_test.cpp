#include "model/ghost_fill.h"
#include "scene/marching_cubes.h"
#include "scene/scene.h"
#include "scene_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <set>

namespace lumenfold {
namespace {

using test::primitives;

// The isosurface pass written the plain way: every cell of the range, i outermost and k
// innermost, straight into the sink. The drawing routine must emit exactly this. With
// `tags`, a cell counts only when its eight corner tags are band tags (> 0 as signed bytes).
void reference_isosurface(const Scene& s, const Ftn3D& f, float iso, bool upper, bool lower, RecordingSink& out,
                          const ByteArray3D* tags = nullptr) {
    PolygonMode mode = s.m_b_fill_mode ? PolygonMode::fill : PolygonMode::line;
    out.polygon_mode(Face::front, mode);
    out.polygon_mode(Face::back, mode);
    out.begin(Primitive::triangles);
    const Mesh3D& m = f.mesh;
    int first = lower ? 0 : m.nx / 2, last = upper ? m.nx - 2 : m.nx / 2 - 1;
    const int di[8] = {0, 1, 1, 0, 0, 1, 1, 0}, dj[8] = {0, 0, 1, 1, 0, 0, 1, 1}, dk[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    for (int i = first; i <= last; ++i)
        for (int j = 0; j <= m.ny - 2; ++j)
            for (int k = 0; k <= m.nz - 2; ++k) {
                bool in_band = true;
                for (int c = 0; tags && c < 8; ++c)
                    in_band = in_band && static_cast<std::int8_t>(tags->at(i + di[c], j + dj[c], k + dk[c])) > 0;
                if (!in_band) continue;
                IsoCell cell;
                for (int c = 0; c < 8; ++c) {
                    cell.p[c] = Vec3{m.coord_x(i + di[c]), m.coord_y(j + dj[c]), m.coord_z(k + dk[c])};
                    cell.val[c] = f.values.at(i + di[c], j + dj[c], k + dk[c]);
                }
                Vec3 tri[5][3];
                int n = TriangulateCell(cell, iso, tri);
                for (int t = 0; t < n; ++t)
                    for (int q = 0; q < 3; ++q) {
                        Vec3 p = tri[t][q], g;
                        f.gradient_direction(p.x, p.y, p.z, g);
                        s.NormalizePoint(p);
                        out.normal(-g.x, -g.y, -g.z);
                        out.vertex(p.x, p.y, p.z);
                    }
            }
    out.end();
}

// A wavy field with cut cells spread over the whole grid, on a box that is not a cube.
void make_wavy(Ftn3D& f, int nx, int ny, int nz) {
    f.reset(Mesh3D(nx, ny, nz, -1.f, 1.2f, -0.7f, 0.9f, 0.f, 2.f, 0));
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) {
                float x = f.mesh.coord_x(i), y = f.mesh.coord_y(j), z = f.mesh.coord_z(k);
                f.values.at(i, j, k) = std::sin(3.f * x) * std::cos(2.f * y) + 0.5f * std::sin(4.f * z) - 0.2f * x;
            }
}

TEST(IsoSurface, EmitsExactlyThePlainCellWalk) {
    struct Case {
        int nx, ny, nz;
        float iso;
        bool upper, lower;
    } cases[] = {{10, 7, 9, 0.f, true, true},
                 {11, 13, 5, 0.3f, true, false},
                 {10, 9, 12, -0.4f, false, true},
                 {19, 6, 7, 0.f, true, true},
                 {2, 2, 2, 0.1f, true, true}};
    for (const Case& c : cases) {
        Ftn3D f;
        make_wavy(f, c.nx, c.ny, c.nz);
        Scene s;
        s.m_f_trans = Vec3{-0.1f, 0.f, -1.f};
        s.m_f_scale = Vec3{0.9f, 1.25f, 1.f};
        RecordingSink drawn, expected;
        s.DrawIsoSurface(f, c.iso, c.upper, c.lower, drawn);
        EXPECT_EQ(f.values.boundary_kind, 1);
        reference_isosurface(s, f, c.iso, c.upper, c.lower, expected);
        ASSERT_EQ(drawn.events.size(), expected.events.size()) << c.nx << "x" << c.ny << "x" << c.nz;
        EXPECT_TRUE(drawn.events == expected.events) << c.nx << "x" << c.ny << "x" << c.nz;
        if (c.nx > 2) {
            EXPECT_GT(drawn.events.size(), 100u);
        }
    }
}

// Values on a coarse ladder of steps of 0.05, some moved by 4e-6: many corners lie exactly
// on the iso value or within the snapping tolerance of it, so vertices snap onto nodes and
// neighbouring cells share snapped vertices.
float ladder_value(unsigned h) {
    float v = static_cast<float>(static_cast<int>(h % 9) - 4) * 0.05f;
    return (h >> 8) % 5 == 0 ? v + 4e-6f : v;
}
unsigned mix(int i, int j, int k, unsigned seed) {
    unsigned h = seed ^ (static_cast<unsigned>(i) * 73856093u) ^ (static_cast<unsigned>(j) * 19349663u) ^
                 (static_cast<unsigned>(k) * 83492791u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

TEST(IsoSurface, TiesAndSnappedCornersEmitThePlainCellWalk) {
    struct Case {
        int nx, ny, nz;
        float iso;
        bool upper, lower;
    } cases[] = {{7, 6, 9, 0.f, true, true}, {10, 5, 6, 0.05f, true, false}, {9, 8, 5, -0.1f, false, true}};
    for (const Case& c : cases) {
        Ftn3D f, g;
        f.reset(Mesh3D(c.nx, c.ny, c.nz, -1.f, 1.2f, -0.7f, 0.9f, 0.f, 2.f, 0));
        g.reset(f.mesh);
        for (int i = 0; i < c.nx; ++i)
            for (int j = 0; j < c.ny; ++j)
                for (int k = 0; k < c.nz; ++k)
                    f.values.at(i, j, k) = g.values.at(i, j, k) = ladder_value(mix(i, j, k, 7u));
        Scene s;
        s.m_f_scale = Vec3{0.9f, 1.25f, 1.f};
        RecordingSink drawn, expected;
        s.DrawIsoSurface(f, c.iso, c.upper, c.lower, drawn);
        g.values.boundary_kind = 1;
        fill_ghosts(g.values);
        reference_isosurface(s, g, c.iso, c.upper, c.lower, expected);
        EXPECT_GT(drawn.events.size(), 100u) << c.nx;
        EXPECT_TRUE(drawn.events == expected.events) << c.nx << "x" << c.ny << "x" << c.nz;
    }
}

TEST(IsoSurface, GhostCellsAreFilledByExtrapolation) {
    Ftn3D f;
    make_wavy(f, 5, 4, 6);
    Scene s;
    RecordingSink sink;
    s.DrawIsoSurface(f, 0.f, true, true, sink);
    EXPECT_FLOAT_EQ(f.values.at(5, 1, 2), 2 * f.values.at(4, 1, 2) - f.values.at(3, 1, 2));
    EXPECT_FLOAT_EQ(f.values.at(2, 1, -1), 2 * f.values.at(2, 1, 0) - f.values.at(2, 1, 1));
}

// Position of a surface vertex as the mesh edge it lies on: doubled indices, odd on the
// axis the edge runs along. Vertices of neighbouring cells on one edge share the key even
// when their floats differ in the last bit.
std::array<int, 3> edge_key(const Vec3& p, const Mesh3D& m) {
    const float c[3] = {(p.x - m.x_from) / m.dx, (p.y - m.y_from) / m.dy, (p.z - m.z_from) / m.dz};
    std::array<int, 3> key{};
    for (int a = 0; a < 3; ++a) {
        float r = std::round(c[a]);
        key[a] = std::fabs(c[a] - r) < 1e-3f ? 2 * static_cast<int>(r) : 2 * static_cast<int>(std::floor(c[a])) + 1;
    }
    return key;
}

TEST(IsoSurface, SphereIsClosedOrientedAndNearItsRadius) {
    const int n = 24;
    const float r = 0.7f;
    Ftn3D f;
    test::make_sphere(f, n, r, 0.03f, -0.05f, 0.02f);
    for (int i = 0; i < n; ++i)  // no node so close to zero that a vertex snaps onto it
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) ASSERT_GT(std::fabs(f.values.at(i, j, k)), 2e-5f);
    Scene s;  // identity framing: the stream is in mesh coordinates
    RecordingSink sink;
    s.DrawFtn3DLevelZero(f, sink);
    ASSERT_EQ(sink.events[0].kind, SinkEvent::Kind::color);
    EXPECT_EQ(sink.events[0].rgb[0], 3);  // SetColorByValue(0)
    auto prims = primitives(sink);
    ASSERT_EQ(prims.size(), 1u);
    auto v = prims[0].vertices();
    ASSERT_EQ(v.size() % 3, 0u);
    ASSERT_GT(v.size(), 300u);

    std::map<std::array<int, 3>, int> ids;
    std::map<std::pair<int, int>, int> directed;
    for (std::size_t t = 0; t < v.size(); t += 3) {
        int id[3];
        for (int c = 0; c < 3; ++c) {
            auto [it, fresh] = ids.try_emplace(edge_key(v[t + c], f.mesh), static_cast<int>(ids.size()));
            id[c] = it->second;
        }
        ASSERT_TRUE(id[0] != id[1] && id[1] != id[2] && id[0] != id[2]) << "degenerate triangle";
        for (int c = 0; c < 3; ++c) ++directed[{id[c], id[(c + 1) % 3]}];
    }
    for (const auto& [e, count] : directed) {
        EXPECT_EQ(count, 1) << "edge used twice in one direction";
        auto back = directed.find({e.second, e.first});
        EXPECT_TRUE(back != directed.end()) << "open edge";
    }
    // One closed sphere: V - E + F = 2.
    const long long V = static_cast<long long>(ids.size()), E = static_cast<long long>(directed.size()) / 2,
                    F = static_cast<long long>(v.size() / 3);
    EXPECT_EQ(V - E + F, 2);

    // Vertices within one spacing of the radius; normals are unit and point inwards
    // (the negated gradient of the distance).
    std::size_t vi = 0;
    for (const SinkEvent& e : prims[0].inner) {
        if (e.kind != SinkEvent::Kind::normal) continue;
        const Vec3 q{v[vi].x - 0.03f, v[vi].y + 0.05f, v[vi].z - 0.02f};
        ++vi;
        EXPECT_NEAR(q.length(), r, f.mesh.dx);
        Vec3 nn{e.v[0], e.v[1], e.v[2]};
        EXPECT_NEAR(nn.length(), 1.f, 1e-5);
        EXPECT_LT(nn.x * q.x + nn.y * q.y + nn.z * q.z, 0.f);
    }
    EXPECT_EQ(vi, v.size());
}

TEST(IsoSurface, ZeroGradientGivesAZeroNormalNotNaN) {
    // Every node 1e-6 except (0, 0, 0) = -1: the vertex on edge 0 snaps onto node (1, 0, 0),
    // whose forward neighbours all hold the same value, so its gradient vanishes.
    Ftn3D f;
    f.reset(Mesh3D(3, 2, 2, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f, 0));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) f.values.at(i, j, k) = 1e-6f;
    f.values.at(0, 0, 0) = -1.f;
    Scene s;
    RecordingSink sink;
    s.DrawIsoSurface(f, 0.f, true, true, sink);
    std::vector<SinkEvent> normals;
    for (const SinkEvent& e : sink.events)
        if (e.kind == SinkEvent::Kind::normal) normals.push_back(e);
    ASSERT_EQ(normals.size(), 3u);
    for (const SinkEvent& e : normals)
        for (float c : e.v) EXPECT_FALSE(std::isnan(c));
    for (float c : normals[0].v) EXPECT_EQ(c, 0.f);
}

// Plane phi = z - 0.13 on [0, 1]^3: every column of cells is cut once, two triangles per
// cell, so the x half-ranges show in the triangle count and the x extent.
void expect_half_range(int nx, bool upper, bool lower, int first, int last) {
    Ftn3D f;
    const int ny = 4, nz = 5;
    f.reset(Mesh3D(nx, ny, nz, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f, 0));
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) f.values.at(i, j, k) = f.mesh.coord_z(k) - 0.13f;
    Scene s;
    RecordingSink sink;
    s.DrawIsoSurface(f, 0.f, upper, lower, sink);
    auto v = primitives(sink)[0].vertices();
    EXPECT_EQ(v.size(), static_cast<std::size_t>(3 * 2 * (last - first + 1) * (ny - 1))) << nx;
    float lo = 2.f, hi = -2.f;
    for (const Vec3& q : v) lo = std::min(lo, q.x), hi = std::max(hi, q.x);
    EXPECT_EQ(lo, f.mesh.coord_x(first)) << nx;
    EXPECT_EQ(hi, f.mesh.coord_x(last + 1)) << nx;
}

TEST(IsoSurface, SectionHalfRanges) {
    expect_half_range(10, false, true, 0, 4);  // lower half: cells 0 ... 4
    expect_half_range(10, true, false, 5, 8);  // upper half: cells 5 ... 8
    expect_half_range(11, false, true, 0, 4);
    expect_half_range(11, true, false, 5, 9);
    expect_half_range(10, true, true, 0, 8);
}

TEST(Sections, NineColouredSurfacesOverOneHalf) {
    Ftn3D f;
    test::make_sphere(f, 12, 0.5f);
    Scene s;
    RecordingSink sink;
    s.DrawFtn3DSection1(f, sink);
    const std::uint8_t colours[9][3] = {{255, 0, 0}, {255, 100, 0}, {255, 200, 0}, {207, 255, 0}, {107, 255, 0},
                                        {3, 255, 0}, {0, 255, 96},  {0, 255, 196}, {0, 211, 255}};
    int surface = 0;
    float min = 0, max = 0;
    f.value_range(min, max);
    for (std::size_t e = 0; e < sink.events.size(); ++e) {
        if (sink.events[e].kind != SinkEvent::Kind::color) continue;
        ASSERT_LT(surface, 9);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(sink.events[e].rgb[c], colours[surface][c]) << surface;
        EXPECT_EQ(sink.events[e + 1].kind, SinkEvent::Kind::polygon_mode);
        EXPECT_EQ(sink.events[e + 3].kind, SinkEvent::Kind::begin);
        ++surface;
    }
    EXPECT_EQ(surface, 9);
    auto prims = primitives(sink);
    ASSERT_EQ(prims.size(), 9u);
    EXPECT_TRUE(prims[0].vertices().empty());  // the first iso value is the minimum
    const float mid = f.mesh.coord_x(12 / 2);
    for (const auto& p : prims)
        for (const Vec3& q : p.vertices()) EXPECT_GE(q.x, mid);
    EXPECT_FALSE(prims[8].vertices().empty());
}

TEST(Ftn3DGrid, YellowLinesAcrossTheCube) {
    Ftn3D f;
    f.reset(Mesh3D(2, 3, 4, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f, 0));
    Scene s;
    RecordingSink sink;
    s.DrawFtn3DGrid(f, sink);
    EXPECT_EQ(sink.events[0].rgb[0], 255);
    EXPECT_EQ(sink.events[0].rgb[1], 255);
    EXPECT_EQ(sink.events[0].rgb[2], 0);
    auto v = primitives(sink)[0].vertices();
    ASSERT_EQ(v.size(), 2u * (3 * 4 + 2 * 4 + 2 * 3));
    EXPECT_EQ(v[0].x, -1.f);
    EXPECT_EQ(v[1].x, 1.f);
    EXPECT_EQ(v[2 * 12].y, -1.f);
    EXPECT_EQ(v[2 * 20 + 1].z, 1.f);
}

// --- band functions ---------------------------------------------------------------------

void make_band_plane(Ftn3DLocal& f) {
    // 3^3 nodes on [0, 2]^3, phi = z - 0.5: only the four cells with k = 0 are cut.
    f.reset(Mesh3D(3, 3, 3, 0.f, 2.f, 0.f, 2.f, 0.f, 2.f, 0));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                f.values.at(i, j, k) = f.mesh.coord_z(k) - 0.5f;
                f.tags.at(i, j, k) = TAG_KNOWN;
            }
}

std::size_t triangle_vertices(const RecordingSink& s) {
    std::size_t n = 0;
    for (const auto& p : primitives(s))
        if (p.kind == Primitive::triangles) n += p.vertices().size();
    return n;
}

TEST(BandIsoSurface, CellWithACornerOffTheBandIsSkipped) {
    Ftn3DLocal f;
    make_band_plane(f);
    Scene s;
    RecordingSink full, grid_full;
    s.DrawFtn3DLocalLevelZero(f, full);
    s.DrawFtn3DLocalGrid(f, grid_full);
    EXPECT_EQ(triangle_vertices(full), 4u * 2 * 3);
    EXPECT_EQ(primitives(grid_full)[0].vertices().size(), 8u * 24);

    for (std::uint8_t off : {std::uint8_t{TAG_FAR}, std::uint8_t{200}}) {  // 200 is negative as a signed byte
        f.tags.at(0, 0, 0) = off;
        RecordingSink cut, grid;
        s.DrawFtn3DLocalLevelZero(f, cut);
        s.DrawFtn3DLocalGrid(f, grid);
        EXPECT_EQ(triangle_vertices(cut), 3u * 2 * 3) << int(off);
        EXPECT_EQ(primitives(grid)[0].vertices().size(), 7u * 24) << int(off);
        for (const Vec3& q : primitives(cut)[0].vertices()) EXPECT_FALSE(q.x < 1.f && q.y < 1.f);
    }
}

TEST(BandIsoSurface, FullBandDrawsWhatTheFullGridDraws) {
    Ftn3D plain;
    make_wavy(plain, 9, 8, 7);
    Ftn3DLocal band;
    band.reset(plain.mesh);
    Scene s;
    s.m_f_scale = Vec3{0.5f, 0.5f, 0.5f};
    RecordingSink a, b;
    s.DrawIsoSurface(plain, 0.1f, true, false, a);  // fills plain's ghosts
    band.values.copy_cells_from(plain.values.data);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 7; ++k) band.tags.at(i, j, k) = TAG_INSIDE;
    s.DrawIsoSurfaceLocal(band, 0.1f, true, false, b);
    EXPECT_GT(a.events.size(), 50u);
    EXPECT_TRUE(a.events == b.events);
}

TEST(BandIsoSurface, PatchyBandEmitsThePlainBandCellWalk) {
    // Tags mixed from band tags, TAG_FAR and bytes that are negative as signed bytes, so
    // runs of band cells along k break often and restart.
    struct Case {
        int nx, ny, nz;
        float iso;
        bool upper, lower;
    } cases[] = {{7, 6, 9, 0.f, true, true}, {10, 5, 8, 0.05f, true, false}, {9, 8, 7, -0.1f, false, true}};
    const std::uint8_t tag_choice[10] = {TAG_KNOWN, TAG_KNOWN,  TAG_TRIAL, TAG_INSIDE, TAG_OUTSIDE,
                                         TAG_KNOWN, TAG_INSIDE, TAG_FAR,   200,        TAG_KNOWN};
    for (const Case& c : cases) {
        Ftn3DLocal f;
        f.reset(Mesh3D(c.nx, c.ny, c.nz, -1.f, 1.2f, -0.7f, 0.9f, 0.f, 2.f, 0));
        for (int i = 0; i < c.nx; ++i)
            for (int j = 0; j < c.ny; ++j)
                for (int k = 0; k < c.nz; ++k) {
                    f.values.at(i, j, k) = ladder_value(mix(i, j, k, 11u));
                    f.tags.at(i, j, k) = tag_choice[mix(i, j, k, 5u) % 10];
                }
        Scene s;
        s.m_f_trans = Vec3{0.1f, 0.f, -1.f};
        RecordingSink drawn, expected;
        s.DrawIsoSurfaceLocal(f, c.iso, c.upper, c.lower, drawn);
        reference_isosurface(s, f, c.iso, c.upper, c.lower, expected, &f.tags);
        EXPECT_GT(drawn.events.size(), 50u) << c.nx;
        EXPECT_TRUE(drawn.events == expected.events) << c.nx << "x" << c.ny << "x" << c.nz;
    }
}

TEST(BandIsoSurface, SectionsUseTheBandRangeAndAnEmptyBandDrawsNothing) {
    Ftn3DLocal f;
    make_band_plane(f);
    float min = 0, max = 0;
    f.tagged_range(min, max);
    EXPECT_EQ(min, -0.5f);
    EXPECT_EQ(max, 1.5f);
    Scene s;
    RecordingSink sink;
    s.DrawFtn3DLocalSection2(f, sink);
    auto prims = primitives(sink);
    ASSERT_EQ(prims.size(), 3u);
    // iso values -0.25, 0, 0.25 all cut the k = 0 layer; the lower half in x is cell 0.
    for (const auto& p : prims) EXPECT_EQ(p.vertices().size(), 1u * 2 * 3 * 2);
    std::vector<int> reds;
    for (const SinkEvent& e : sink.events)
        if (e.kind == SinkEvent::Kind::color) reds.push_back(e.rgb[0]);
    EXPECT_EQ(reds, (std::vector<int>{255, 3, 0}));

    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) f.tags.at(i, j, k) = TAG_FAR;
    RecordingSink empty;
    s.DrawFtn3DLocalSection1(f, empty);
    EXPECT_EQ(triangle_vertices(empty), 0u);
}

}  // namespace
}  // namespace lumenfold
