#include "io/ply.h"
#include "model/errors.h"
#include "scene/scene.h"
#include "scene/surface_export.h"
#include "scene/triangle_sink.h"
#include "scene_fixtures.h"
#include "common/mesh_topology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <fstream>
#include <map>
#include <string>

namespace lumenfold {
namespace {

std::string temp_path(const char* name) { return ::testing::TempDir() + name; }

// Closed and consistently oriented by the file's own indices: every directed edge once,
// its reverse present, and V - E + F = 2 for one sphere.
void expect_closed_sphere(const TriangleMesh& mesh) {
    std::map<std::pair<int, int>, int> directed;
    for (const auto& f : mesh.faces) {
        ASSERT_TRUE(f[0] != f[1] && f[1] != f[2] && f[0] != f[2]);
        for (int c = 0; c < 3; ++c) ++directed[{f[c], f[(c + 1) % 3]}];
    }
    for (const auto& [e, count] : directed) {
        ASSERT_EQ(count, 1);
        ASSERT_TRUE(directed.count({e.second, e.first})) << "open edge " << e.first << "-" << e.second;
    }
    const long long V = static_cast<long long>(mesh.vertices.size()), E = static_cast<long long>(directed.size() / 2),
                    F = static_cast<long long>(mesh.faces.size());
    EXPECT_EQ(V - E + F, 2);
}

// Faces wound counter-clockwise seen from outside, and vertex normals pointing away from
// the centre (toward the positive values of a distance minus radius).
void expect_outward(const TriangleMesh& mesh, double volume, Vec3 centre = {0, 0, 0}) {
    const testing::MeshTopology t = testing::mesh_topology(mesh);
    EXPECT_NEAR(t.signed_volume, volume, 0.1 * volume);
    ASSERT_EQ(mesh.normals.size(), mesh.vertices.size());
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        const Vec3 &p = mesh.vertices[v], &n = mesh.normals[v];
        const float out = (p.x - centre.x) * n.x + (p.y - centre.y) * n.y + (p.z - centre.z) * n.z;
        ASSERT_GT(out, 0.0f) << "vertex " << v;
        ASSERT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5f);
    }
}

constexpr double kPi = 3.14159265358979323846;

TEST(SurfaceExport, ZeroIsosurfaceOfASphereIsClosedAndOutward) {
    Ftn3D f;
    test::make_sphere(f, 16, 0.6f);
    const std::string path = temp_path("sphere.ply");
    write_zero_isosurface_ply(path, f);

    // The view's triangles, one face each (no vertex of this sphere snaps onto a node).
    Scene identity;
    TriangleSink sink;
    identity.DrawFtn3DLevelZero(f, sink);
    ASSERT_GT(sink.triangle_count(), 100u);

    TriangleMesh mesh = read_ply(path);
    EXPECT_EQ(mesh.faces.size(), sink.triangle_count());
    expect_closed_sphere(mesh);
    expect_outward(mesh, 4.0 / 3.0 * kPi * 0.6 * 0.6 * 0.6);

    std::ifstream in(path, std::ios::binary);
    std::string head(64, '\0');
    in.read(head.data(), 64);
    EXPECT_EQ(head.rfind("ply\nformat binary_little_endian 1.0\n", 0), 0u);
    std::remove(path.c_str());
}

// A sphere of radius 0.5 on 12^3 as a band function: band nodes within 0.4 of the surface
// and with i < 6; far nodes hold +-1 by their side when `signed_far`, tag TAG_OUTSIDE or
// TAG_INSIDE on the band then, TAG_KNOWN otherwise.
void make_band_sphere(Ftn3DLocal& f, bool signed_far) {
    Ftn3D full;
    test::make_sphere(full, 12, 0.5f);
    f.reset(full.mesh);
    f.values.copy_cells_from(full.values.data);
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            for (int k = 0; k < 12; ++k) {
                float& v = f.values.at(i, j, k);
                const bool band = i < 6 && std::fabs(v) < 0.4f;
                f.tags.at(i, j, k) = !band ? TAG_FAR : !signed_far ? TAG_KNOWN : v < 0 ? TAG_INSIDE : TAG_OUTSIDE;
                if (signed_far && !band) v = v < 0 ? -1.0f : 1.0f;
            }
}

TEST(SurfaceExport, TaggedBandFunctionsAreContouredEverywhereOthersOnTheirBand) {
    // Unsigned (or hand-made) band functions: only the band cells, as the view draws them.
    Ftn3DLocal band;
    make_band_sphere(band, false);
    TriangleMesh part = zero_level_mesh(band);
    Scene identity;
    TriangleSink sink;
    identity.DrawFtn3DLocalLevelZero(band, sink);
    ASSERT_GT(sink.triangle_count(), 10u);
    EXPECT_EQ(part.faces.size(), sink.triangle_count());
    for (const Vec3& v : part.vertices) EXPECT_LE(v.x, band.mesh.coord_x(5));
    EXPECT_GT(testing::mesh_topology(part).boundary_edges, 0);

    // Signed by tagging: the far nodes' signed values close the surface where the view's
    // band ends, while the view still draws the band cells only.
    Ftn3DLocal tagged;
    make_band_sphere(tagged, true);
    const std::string path = temp_path("band.ply");
    write_band_isosurface_ply(path, tagged);
    TriangleMesh whole = read_ply(path);
    expect_closed_sphere(whole);
    expect_outward(whole, 4.0 / 3.0 * kPi * 0.125);
    TriangleSink view;
    identity.DrawFtn3DLocalLevelZero(tagged, view);
    EXPECT_EQ(view.triangle_count(), sink.triangle_count());
    std::remove(path.c_str());
}

TEST(SurfaceExport, VerticesSnappedOntoNodesLeaveNoDegenerateOrNonManifoldFaces) {
    // Nodes exactly on the zero level (and within 0.00001 of it) make the polygoniser put
    // several vertices onto one node; the triangles between them collapse. On 11^3 over
    // [-1, 1]^3 the nodes lie at multiples of 0.2.
    struct Case {
        const char* what;
        float (*phi)(float, float, float);
        double volume;
    };
    const Case cases[] = {
        {"octahedron |x|+|y|+|z| <= 0.8",
         [](float x, float y, float z) { return std::fabs(x) + std::fabs(y) + std::fabs(z) - 0.8f; },
         4.0 / 3.0 * 0.512},
        {"sphere r 0.6 nudged by 4e-6",
         [](float x, float y, float z) { return std::sqrt(x * x + y * y + z * z) - 0.6f + 4e-6f; },
         4.0 / 3.0 * kPi * 0.216},
        {"sphere r 0.6 nudged by -4e-6",
         [](float x, float y, float z) { return std::sqrt(x * x + y * y + z * z) - 0.6f - 4e-6f; },
         4.0 / 3.0 * kPi * 0.216},
    };
    for (const Case& c : cases) {
        Ftn3D f;
        f.reset(Mesh3D(11, 11, 11, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f, 0));
        for (int i = 0; i < 11; ++i)
            for (int j = 0; j < 11; ++j)
                for (int k = 0; k < 11; ++k)
                    f.values.at(i, j, k) = c.phi(f.mesh.coord_x(i), f.mesh.coord_y(j), f.mesh.coord_z(k));
        // What welding the view's triangles gives: collapsed triangles.
        Scene identity;
        TriangleSink sink;
        identity.DrawFtn3DLevelZero(f, sink);
        const testing::MeshTopology soup =
            testing::mesh_topology(weld_close(sink.positions, sink.normals, weld_tolerance(sink.positions)));
        EXPECT_GT(soup.degenerate_faces, 0) << c.what;

        const TriangleMesh mesh = zero_level_mesh(f);
        const testing::MeshTopology t = testing::mesh_topology(mesh);
        EXPECT_EQ(t.degenerate_faces, 0) << c.what;
        EXPECT_EQ(t.boundary_edges, 0) << c.what;
        EXPECT_EQ(t.non_manifold_edges, 0) << c.what;
        EXPECT_EQ(t.misoriented_edges, 0) << c.what;
        EXPECT_EQ(t.pieces, 1) << c.what;
        EXPECT_NEAR(t.signed_volume, c.volume, 0.1 * c.volume) << c.what;
        EXPECT_LT(t.faces, soup.faces) << c.what;
    }
}

TEST(SurfaceExport, EmptySurfaceIsAValidEmptyMesh) {
    Ftn3D f;
    f.reset(Mesh3D(4, 4, 4, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f, 0));  // all zero: nothing below 0
    const std::string path = temp_path("empty.ply");
    write_zero_isosurface_ply(path, f);
    TriangleMesh mesh = read_ply(path);
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_TRUE(mesh.faces.empty());
    std::remove(path.c_str());
}

TEST(SurfaceExport, UnwritablePathIsAFileError) {
    Ftn3D f;
    test::make_sphere(f, 6, 0.5f);
    try {
        write_zero_isosurface_ply("/nonexistent-dir/sphere.ply", f);
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/sphere.ply"), std::string::npos);
    }
}

TEST(WeldExact, MergesBitEqualPositionsOnly) {
    std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-0.f, 0, 0}, {0, 1, 0}, {1, 0, 1e-7f}};
    std::vector<Vec3> n(p.size(), Vec3{0, 0, 1});
    TriangleMesh m = weld_exact(p, n);
    ASSERT_EQ(m.faces.size(), 2u);
    EXPECT_EQ(m.vertices.size(), 4u);
    EXPECT_EQ(m.faces[1][0], 0);  // -0 is the point 0
    EXPECT_EQ(m.faces[1][1], 2);
    EXPECT_EQ(m.faces[1][2], 3);  // off by 1e-7: a vertex of its own
}

TEST(SurfaceExport, CellsWithNonFiniteCornersAreLeftOut) {
    // A NaN or infinite corner would interpolate a vertex of no use to a mesh reader; the
    // cells around it are skipped and the rest is written.
    Ftn3D f;
    test::make_sphere(f, 10, 0.5f);
    f.values.at(5, 5, 2) = std::nanf("");
    f.values.at(2, 5, 5) = std::numeric_limits<float>::infinity();
    const std::string path = temp_path("nan.ply");
    write_zero_isosurface_ply(path, f);
    TriangleMesh mesh = read_ply(path);
    Scene identity;
    TriangleSink sink;
    identity.DrawFtn3DLevelZero(f, sink);
    EXPECT_GT(mesh.faces.size(), sink.triangle_count() / 2);
    EXPECT_LT(mesh.faces.size(), sink.triangle_count());
    for (const Vec3& v : mesh.vertices) ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    EXPECT_EQ(testing::mesh_topology(mesh).degenerate_faces, 0);
    std::remove(path.c_str());
}

TEST(WeldClose, JoinsCopiesAFewUnitsInTheLastPlaceApart) {
    const float a = 0.7f, a_next = std::nextafter(a, 1.f);
    std::vector<Vec3> p = {{a, 0, 0}, {1, 0, 0}, {0, 1, 0}, {a_next, 0, 0}, {0, 1, 0}, {0.70001f, 0, 0}};
    std::vector<Vec3> n(p.size(), Vec3{0, 0, 1});
    const float tol = weld_tolerance(p);
    EXPECT_FLOAT_EQ(tol, 8 * std::numeric_limits<float>::epsilon());
    TriangleMesh m = weld_close(p, n, tol);
    ASSERT_EQ(m.faces.size(), 2u);
    EXPECT_EQ(m.vertices.size(), 4u);
    EXPECT_EQ(m.faces[1][0], 0);  // one unit in the last place: joined, first position kept
    EXPECT_EQ(m.vertices[0].x, a);
    EXPECT_EQ(m.faces[1][2], 3);                           // 1e-5 apart: distinct
    EXPECT_EQ(weld_close(p, n, 0.f).vertices.size(), 5u);  // no tolerance: exact welding
}

}  // namespace
}  // namespace lumenfold
