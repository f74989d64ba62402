// The distance3d and levelset3d commands, run as a user would: the outputs equal the
// library's panel sequence, the two timing lines are printed as the panel formats them,
// and errors exit 1 or 2 without writing anything or losing an earlier file.
#include "common/heavy.h"
#include "common/mesh_topology.h"
#include "fixtures3d.h"
#include "io/ply.h"
#include "io/npy.h"
#include "levelset3d/interpolation3d_steps.h"
#include "model/point_file.h"
#include "model/sample_clouds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace lumenfold;
namespace fs = std::filesystem;

namespace {
struct Cli3D : ::testing::Test {
    fs::path dir;
    std::string points;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lumenfold_ls3d_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        points = path("cloud.pts");
        const std::vector<Vec3> cloud = test3d::sphere_cloud(2500, 0.55f, {0.03f, -0.02f, 0.05f});
        write_point_file(points, cloud.data(), static_cast<int>(cloud.size()));
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    int run(const std::string& args) const {
        std::string cmd = std::string(LUMENFOLD_CLI) + " " + args + " >" + path("stdout") + " 2>" + path("stderr");
        int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string read(const char* name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string grid() const { return " --x -1:1:21 --y -1:1:19 --z -0.9:1:17"; }
};

std::vector<unsigned char> values_of(const Ftn3DLocal& f) {
    std::vector<float> v;
    for (int i = 0; i < f.mesh.nx; ++i)
        for (int j = 0; j < f.mesh.ny; ++j)
            for (int k = 0; k < f.mesh.nz; ++k) v.push_back(f.values.at(i, j, k));
    std::vector<unsigned char> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

TEST_F(Cli3D, LevelsetFollowsThePanelSequence) {
    ASSERT_EQ(run("levelset3d --points " + points + grid() + " --evolve 2 --reinit --out " + path("s.npy") +
                  " --tags " + path("t.npy") + " --surface " + path("s.ply")),
              0)
        << read("stderr");
    Interpolation3DSteps steps;
    const auto cloud = steps.load_points(points);
    const auto distance = steps.generate_distance_function(Mesh3D(21, 19, 17, -1, 1, -1, 1, -0.9f, 1, 0));
    const auto tagged = steps.fast_tagging();
    // The timing lines, then the band's counts.
    const TagSummary& counts = steps.tagging_summary();
    EXPECT_GT(counts.inside, 100);
    EXPECT_TRUE(std::regex_match(
        read("stdout"),
        std::regex("time for dist : [0-9]+\ntime for tagging : [0-9]+\ninside band nodes : " +
                   std::to_string(counts.inside) + "\noutside band nodes : " + std::to_string(counts.outside) + "\n")))
        << read("stdout");
    EXPECT_EQ(read("stderr"), "");  // a dense cloud: nothing to say
    steps.evolve(2);
    steps.reinitialize();
    const NpyArray v = read_npy(path("s.npy")), t = read_npy(path("t.npy"));
    EXPECT_EQ(v.shape, (std::vector<std::int64_t>{21, 19, 17}));
    EXPECT_TRUE(v.bytes == values_of(*steps.signed_function()));
    const Ftn3DLocal& s = *steps.signed_function();
    EXPECT_TRUE(std::vector<unsigned char>(s.tags.data, s.tags.data + s.tags.cell_count()) == t.bytes);
    EXPECT_GT(fs::file_size(path("s.ply")), 200u);
}

// --flow smooth is the panel's Evolve with "smooth" ticked, bit for bit; --flow
// convection the default.
TEST_F(Cli3D, FlowChoosesTheEvolution) {
    const std::string args = "levelset3d --points " + points + grid() + " --evolve 3 --out ";
    ASSERT_EQ(run(args + path("s.npy") + " --flow smooth"), 0) << read("stderr");
    ASSERT_EQ(run(args + path("c.npy") + " --flow convection"), 0) << read("stderr");
    ASSERT_EQ(run(args + path("d.npy")), 0) << read("stderr");
    for (bool smooth : {true, false}) {
        Interpolation3DSteps steps;
        steps.smooth = smooth;
        const auto cloud = steps.load_points(points);
        const auto distance = steps.generate_distance_function(Mesh3D(21, 19, 17, -1, 1, -1, 1, -0.9f, 1, 0));
        const auto tagged = steps.fast_tagging();
        steps.evolve(3);
        EXPECT_TRUE(read_npy(path(smooth ? "s.npy" : "c.npy")).bytes == values_of(*steps.signed_function())) << smooth;
    }
    EXPECT_TRUE(read_npy(path("d.npy")).bytes == read_npy(path("c.npy")).bytes);
    EXPECT_FALSE(read_npy(path("s.npy")).bytes == read_npy(path("c.npy")).bytes);
}

TEST_F(Cli3D, FailuresWriteNothingAndKeepEarlierFiles) {
    { std::ofstream(path("keep.npy")) << "earlier"; }
    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"levelset3d --points " + points + grid() + " --out " + path("keep.npy") + " --tags " +
             path("no/such/dir/t.npy"),
         1},
        {"levelset3d --points " + points + " --x -1:1:1 --y -1:1:9 --z -1:1:9 --out " + path("keep.npy"), 1},
        {"distance3d --points " + path("missing.pts") + grid() + " --out " + path("keep.npy"), 1},
        {"levelset3d --points " + points + grid() + " --evolve -1 --out " + path("keep.npy"), 2},
        {"distance3d --points " + points + grid() + " --out " + path("keep.txt"), 2},
        {"levelset3d --points " + points + grid() + " --out " + path("keep.npy") + " --surface " + path("s.obj"), 2},
        {"levelset3d --points " + points + grid() + " --cfl 1.5 --out " + path("keep.npy"), 2},
        {"levelset3d --points " + points + grid() + " --cfl -0.1 --out " + path("keep.npy"), 2},
        {"levelset3d --points " + points + grid() + " --barrier 0.5 --out " + path("keep.npy"), 2},
        {"levelset3d --points " + points + grid() + " --barrier wide --out " + path("keep.npy"), 2},
        {"levelset3d --points " + points + grid() + " --barrier 17 --out " + path("keep.npy"), 2},
        {"levelset3d --points " + points + grid() + " --evolve 1 --flow Smooth --out " + path("keep.npy"), 2},
        {"levelset3d --points " + points + grid() + " --evolve 1 --flow smooth --cfl 0 --out " + path("keep.npy"), 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args;
        EXPECT_FALSE(read("stderr").empty()) << c.args;
        EXPECT_EQ(read("keep.npy"), "earlier") << c.args;
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"cloud.pts", "keep.npy", "stderr", "stdout"})) << c.args;
    }
}

// The first line of a sparse cloud's standard error: the holes Evolve cannot bridge.
const std::regex hole_line(
    "the points leave holes of up to [0-9]+\\.[0-9] spacings at this mesh: Evolve will pull the "
    "surface apart between them; tick smooth, or use a coarser mesh\n");

TEST_F(Cli3D, SparseCloudsAreClosedAndSaySoOnStandardError) {
    // 120 points of the sphere on 21 x 19 x 17: holes of two spacings; the flood as first
    // described (--barrier 1) leaves no inside and says what would work.
    const std::vector<Vec3> sparse = test3d::sphere_cloud(120, 0.6f);
    write_point_file(path("sparse.pts"), sparse.data(), static_cast<int>(sparse.size()));
    // After the warning about the holes (from Generate distance function), what the tagging found.
    auto after_holes = [&]() {
        const std::string err = read("stderr");
        const std::size_t eol = err.find('\n');
        EXPECT_TRUE(eol != std::string::npos && std::regex_match(err.substr(0, eol + 1), hole_line)) << err;
        return eol == std::string::npos ? err : err.substr(eol + 1);
    };
    ASSERT_EQ(run("levelset3d --points " + path("sparse.pts") + grid() + " --barrier 1 --out " + path("a.npy")), 0);
    std::string told = after_holes();
    EXPECT_EQ(told.rfind("no inside found: the points do not enclose a region at this mesh", 0), 0u) << told;
    EXPECT_NE(told.find("(spacing at least "), std::string::npos);
    ASSERT_EQ(run("levelset3d --points " + path("sparse.pts") + grid() + " --barrier auto --out " + path("b.npy")), 0);
    told = after_holes();
    EXPECT_TRUE(std::regex_match(told, std::regex("the points leave gaps wider than the mesh spacing: gaps up to "
                                                  "(1\\.5|2|2\\.5) spacings were closed\n")))
        << told;
    EXPECT_FALSE(read_npy(path("a.npy")).bytes == read_npy(path("b.npy")).bytes);
}

// Generate distance function warns, on standard error and before any other step, where
// the samples leave holes wider than the mesh can bridge: our dinosaur at 200^3 and 256^3
// but not at 96^3, a sparse random sphere (5000 points at 128^3, holes of six spacings)
// but not a dense one (40000 points at 64^3). The two fine dinosaur meshes run in the
// Release build only (test_sampling_holes checks their warning in every build).
TEST_F(Cli3D, HolesTheMeshCannotBridgeAreWarnedOnStandardError) {
    struct Case {
        const char* shape;
        int count, seed, n;
        bool warned;
    } cases[] = {{"dinosaur", 40000, 1, 96, false},
                 {"dinosaur", 40000, 1, 200, true},
                 {"dinosaur", 40000, 1, 256, true},
                 {"sphere", 5000, 1, 128, true},
                 {"sphere", 40000, 3, 64, false}};
    for (const Case& c : cases) {
        if (c.n > 128 && !lumenfold::testing::heavy_cases_run) continue;  // the library's test covers them there
        Vec3Array pts;
        make_cloud(c.shape, c.count, static_cast<std::uint64_t>(c.seed), pts);
        write_point_file(path("c.pts"), pts.data, pts.count);
        const std::string n = std::to_string(c.n), axis = "-1:1:" + n;
        const std::string args = "--points " + path("c.pts") + " --x " + axis + " --y " + axis + " --z " + axis;
        // distance3d is Generate distance function alone.
        ASSERT_EQ(run("distance3d " + args + " --out " + path("d.npy")), 0) << args << ": " << read("stderr");
        const std::string err = read("stderr");
        if (c.warned) EXPECT_TRUE(std::regex_match(err, hole_line)) << c.shape << " at " << n << ": " << err;
        else EXPECT_EQ(err, "") << c.shape << " at " << n;
        if (c.n != 128) continue;
        // levelset3d says it first, before what Fast Tagging found.
        ASSERT_EQ(run("levelset3d " + args + " --out " + path("s.npy")), 0) << read("stderr");
        const std::string all = read("stderr");
        EXPECT_TRUE(std::regex_search(all, std::regex("^the points leave holes of up to"))) << all;
        EXPECT_EQ(all.find(err), 0u) << all;
    }
}

}  // namespace

namespace {
TEST_F(Cli3D, SurfacesOfClosedCloudsAreClosedOutwardAndManifold) {
    // Dense clouds of our three shapes: the --surface of the signed function after tagging,
    // after one Evolve and after Evolve and Reinitialize is one closed piece, wound
    // outward, every edge shared by exactly two faces, no collapsed face. Contouring band
    // cells only left holes where the band ends, and welding the polygoniser's triangles
    // kept the ones that snapping onto near-zero nodes collapses (24 collapsed faces and
    // 24 non-manifold edges on this torus after one Evolve, 86 and 85 after Reinitialize).
    struct Case {
        const char* shape;
        int count;
        const char* grid;
        double volume;  // of the shape, roughly
    };
    const Case cases[] = {
        {"torus", 100000, " --x -1:1:128 --y -1:1:128 --z -0.5:0.5:64", 0.76},
        {"dinosaur", 40000, " --x -1:1:64 --y -1:1:64 --z -1:1:64", 0.14},
        {"sphere", 20000, " --x -1:1:64 --y -1:1:64 --z -1:1:64", 1.5},
    };
    for (const Case& c : cases) {
        const std::string cloud = path("shape.pts");
        ASSERT_EQ(
            run(std::string("make-points ") + c.shape + " --count " + std::to_string(c.count) + " --out " + cloud), 0);
        for (const char* steps : {"", " --evolve 1", " --evolve 1 --reinit"}) {
            const std::string what = std::string(c.shape) + steps;
            ASSERT_EQ(run("levelset3d --points " + cloud + c.grid + steps + " --out " + path("phi.npy") +
                          " --surface " + path("s.ply")),
                      0)
                << what << ": " << read("stderr");
            const TriangleMesh mesh = read_ply(path("s.ply"));
            const lumenfold::testing::MeshTopology t = lumenfold::testing::mesh_topology(mesh);
            EXPECT_GT(t.faces, 4000) << what;
            EXPECT_EQ(t.boundary_edges, 0) << what;
            EXPECT_EQ(t.non_manifold_edges, 0) << what;
            EXPECT_EQ(t.misoriented_edges, 0) << what;
            EXPECT_EQ(t.degenerate_faces, 0) << what;
            EXPECT_EQ(t.pieces, 1) << what;
            EXPECT_NEAR(t.signed_volume, c.volume, 0.4 * c.volume) << what;
        }
    }
}
}  // namespace

namespace {
// Clouds whose holes are wider than the distance band reconstruct from the command line
// as the library's steps do: a random sphere of 1250 points at 64^3 (holes of about five
// spacings; 5000 points at 128^3 in the Release build) is closed beyond the band, says so,
// and after 20 presses of either flow its --surface is one closed, outward piece of about
// the sphere's volume; half of it still says that no inside was found.
TEST_F(Cli3D, CloudsWithHolesWiderThanTheBandReconstructClosed) {
    struct Case {
        int count, n;
        bool half, heavy;
    } cases[] = {{1250, 64, false, false}, {5000, 128, false, true}, {1250, 64, true, false}};
    const std::regex closed("the points leave gaps wider than the mesh spacing: gaps up to ([0-9.]+) spacings "
                            "were closed\n");
    for (const Case& c : cases) {
        if (c.heavy && !lumenfold::testing::heavy_cases_run) continue;
        Vec3Array all;
        make_cloud("sphere", c.count, 1, all);
        std::vector<Vec3> cloud;
        for (int q = 0; q < all.count; ++q)
            if (!c.half || all[q].z > 0) cloud.push_back(all[q]);
        write_point_file(path("c.pts"), cloud.data(), static_cast<int>(cloud.size()));
        const std::string axis = "-1:1:" + std::to_string(c.n);
        for (const char* flow : {"smooth", "convection"}) {
            const std::string what = std::to_string(cloud.size()) + " points at " + std::to_string(c.n) + ", " + flow;
            ASSERT_EQ(run("levelset3d --points " + path("c.pts") + " --x " + axis + " --y " + axis + " --z " + axis +
                          " --evolve 20 --flow " + flow + " --out " + path("s.npy") + " --surface " + path("s.ply")),
                      0)
                << what << ": " << read("stderr");
            const std::string err = read("stderr");
            const std::size_t eol = err.find('\n');
            const std::string told = eol == std::string::npos ? err : err.substr(eol + 1);  // after the holes warning
            if (c.half) {
                EXPECT_EQ(told.rfind("no inside found: ", 0), 0u) << what << ": " << err;
                continue;
            }
            std::smatch m;
            ASSERT_TRUE(std::regex_match(told, m, closed)) << what << ": " << err;
            EXPECT_GT(std::stof(m[1].str()), 2.5f) << what;
            const lumenfold::testing::MeshTopology t = lumenfold::testing::mesh_topology(read_ply(path("s.ply")));
            EXPECT_EQ(t.boundary_edges, 0) << what;
            EXPECT_EQ(t.non_manifold_edges, 0) << what;
            EXPECT_EQ(t.misoriented_edges, 0) << what;
            EXPECT_EQ(t.pieces, 1) << what;
            EXPECT_NEAR(t.signed_volume, 4.0 / 3.0 * M_PI * 0.343, 0.1) << what;  // radius 0.7
        }
    }
}
}  // namespace
