#include "io/ply.h"
#include "model/errors.h"
#include "scene/scene.h"
#include "scene/surface_export.h"
#include "scene/triangle_sink.h"
#include "scene_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <fstream>
#include <map>
#include <string>

namespace lumenfold {
namespace {

std::string temp_path(const char* name) { return ::testing::TempDir() + name; }

// Every face of the file is the emitted triangle of the same rank, vertex for vertex, up
// to the welding tolerance (a few units in the last place).
void expect_faces_are_triangles(const TriangleMesh& mesh, const TriangleSink& sink) {
    ASSERT_EQ(mesh.faces.size(), sink.triangle_count());
    ASSERT_EQ(mesh.normals.size(), mesh.vertices.size());
    const float tol = weld_tolerance(sink.positions);
    ASSERT_GT(tol, 0.f);
    ASSERT_LT(tol, 1e-5f);
    for (std::size_t t = 0; t < mesh.faces.size(); ++t)
        for (int c = 0; c < 3; ++c) {
            const Vec3& a = mesh.vertices[static_cast<std::size_t>(mesh.faces[t][c])];
            const Vec3& b = sink.positions[3 * t + c];
            ASSERT_LE(std::fabs(a.x - b.x), tol) << "face " << t;
            ASSERT_LE(std::fabs(a.y - b.y), tol) << "face " << t;
            ASSERT_LE(std::fabs(a.z - b.z), tol) << "face " << t;
        }
}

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

TEST(SurfaceExport, ZeroIsosurfaceOfASphereRoundTrips) {
    Ftn3D f;
    test::make_sphere(f, 16, 0.6f);
    const std::string path = temp_path("sphere.ply");
    write_zero_isosurface_ply(path, f);

    Scene identity;
    TriangleSink sink;
    identity.DrawFtn3DLevelZero(f, sink);
    ASSERT_GT(sink.triangle_count(), 100u);

    TriangleMesh mesh = read_ply(path);
    expect_faces_are_triangles(mesh, sink);
    expect_closed_sphere(mesh);

    std::ifstream in(path, std::ios::binary);
    std::string head(64, '\0');
    in.read(head.data(), 64);
    EXPECT_EQ(head.rfind("ply\nformat binary_little_endian 1.0\n", 0), 0u);
    std::remove(path.c_str());
}

TEST(SurfaceExport, BandSurfaceKeepsOnlyBandCells) {
    Ftn3DLocal f;
    Ftn3D full;
    test::make_sphere(full, 12, 0.5f);
    f.reset(full.mesh);
    f.values.copy_cells_from(full.values.data);
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            for (int k = 0; k < 12; ++k)
                f.tags.at(i, j, k) = (i < 6 && std::fabs(f.values.at(i, j, k)) < 0.4f) ? TAG_KNOWN : TAG_FAR;
    const std::string path = temp_path("band.ply");
    write_band_isosurface_ply(path, f);
    Scene identity;
    TriangleSink sink;
    identity.DrawFtn3DLocalLevelZero(f, sink);
    ASSERT_GT(sink.triangle_count(), 10u);
    TriangleMesh mesh = read_ply(path);
    expect_faces_are_triangles(mesh, sink);
    for (const Vec3& v : mesh.vertices) EXPECT_LE(v.x, f.mesh.coord_x(5));
    std::remove(path.c_str());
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

TEST(SurfaceExport, NaNValuesAreWrittenNotFatal) {
    // NaN corners never count as below the level, but an edge into a NaN corner still
    // interpolates a NaN vertex; the export must keep it as data, not trip over it.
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
    EXPECT_EQ(mesh.faces.size(), sink.triangle_count());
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
    EXPECT_EQ(m.faces[1][2], 3);  // 1e-5 apart: distinct
    EXPECT_EQ(weld_close(p, n, 0.f).vertices.size(), 5u);  // no tolerance: exact welding
}

}  // namespace
}  // namespace lumenfold
