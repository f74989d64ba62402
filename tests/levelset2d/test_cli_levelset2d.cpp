// The distance2d and levelset2d commands, run as a user would: outputs equal the library's
// panel sequence, and errors exit 1 or 2 without writing anything.
#include "io/npy.h"
#include "levelset2d/interpolation_steps.h"
#include "model/errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>

using namespace lumenfold;
namespace fs = std::filesystem;

namespace {
// Each test works in its own temporary directory, which SetUp creates and TearDown deletes with
// everything in it. run() redirects the command's output into that directory and overwrites it on
// every call, so err() only ever reports the latest run.
struct Cli : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // Process id plus test name keeps tests that run at the same time in separate directories.
        dir = fs::temp_directory_path() / ("lumenfold_ls2d_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    // The arguments pass through the shell unquoted, so neither they nor the temporary path may
    // hold spaces or shell metacharacters. The result is the exit status, or -1 when the shell did
    // not exit normally, which matches none of the statuses expected here.
    int run(const std::string& args) const {
        std::string cmd = std::string(LUMENFOLD_CLI) + " " + args + " >" + path("stdout") + " 2>" + path("stderr");
        int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // A stderr file that cannot be opened yields an empty string, so a message search then fails
    // instead of crashing.
    std::string err() const {
        std::FILE* f = std::fopen(path("stderr").c_str(), "rb");
        std::string s;
        char buf[512];
        std::size_t n;
        while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        if (f) std::fclose(f);
        return s;
    }
};

// Values are compared as raw bytes, so +0 and -0 count as different and no rounding is forgiven.
// The length comes from the file, so want must hold at least as many floats as the checked shape
// implies. A failed ASSERT leaves only this helper, and the calling test goes on.
void expect_equal(const NpyArray& a, const std::vector<std::int64_t>& shape, const float* want) {
    ASSERT_EQ(a.dtype, "<f4");
    ASSERT_EQ(a.shape, shape);
    std::size_t n = a.bytes.size() / 4;
    EXPECT_EQ(std::memcmp(a.bytes.data(), want, n * 4), 0);
}

// Pushes j fastest, the element order of an nx by ny array in C order, and reads through at() so
// the storage layout of the source does not matter.
std::vector<float> dense(const Ftn2D& f) {
    std::vector<float> v;
    for (int i = 0; i < f.values.nx; ++i)
        for (int j = 0; j < f.values.ny; ++j) v.push_back(f.values.at(i, j));
    return v;
}
}  // namespace

TEST_F(Cli, LevelsetFollowsThePanelSequence) {
    ASSERT_EQ(run("levelset2d --points rectangle --x -2:2:25 --y -1.5:2:19 --evolve 2 --reinit --distance " +
                  path("d.npy") + " --velocity " + path("v.npy") + " --level " + path("l.npy")),
              0)
        << err();
    // Mirrors --x -2:2:25 --y -1.5:2:19: the node counts come first here and last in the options.
    // Changing one side means changing the other.
    const Mesh2D m(25, 19, -2, 2, -1.5f, 2, 0);
    DistanceSignals s = generate_distance_function(*load_points(1).made, m).made;
    auto level = initialize_level_function(*s.distance).made;
    // Two calls stand for --evolve 2, and reinitialisation comes after both. The velocity stays
    // the one derived from the initial distance.
    evolve_step(*level, *s.velocity);
    evolve_step(*level, *s.velocity);
    reinitialize_step(*level);
    expect_equal(read_npy(path("d.npy")), {25, 19}, dense(*s.distance).data());
    expect_equal(read_npy(path("l.npy")), {25, 19}, dense(*level).data());
    // Reads the vectors as one flat float run, which relies on x and y being packed next to each
    // other: 25 * 19 * 2 = 950 floats.
    expect_equal(read_npy(path("v.npy")), {25, 19, 2}, &s.velocity->vectors.data[0].x);
}

// --flow smooth runs the panel's Evolve with "smooth" ticked; --flow convection is the
// default; both differ where the curvature term acts.
TEST_F(Cli, FlowChoosesTheEvolution) {
    const std::string run_args = "levelset2d --points triangle --x -2:2:41 --y -1:3:41 --evolve 3 --level ";
    ASSERT_EQ(run(run_args + path("s.npy") + " --flow smooth"), 0) << err();
    ASSERT_EQ(run(run_args + path("c.npy") + " --flow=convection"), 0) << err();
    ASSERT_EQ(run(run_args + path("d.npy")), 0) << err();
    const Mesh2D m(41, 41, -2, 2, -1, 3, 0);
    DistanceSignals s = generate_distance_function(*load_points(0).made, m).made;
    // The steps change their level function in place, so each flow starts from its own copy built
    // from the same distance.
    auto smooth = initialize_level_function(*s.distance).made;
    auto convected = initialize_level_function(*s.distance).made;
    for (int k = 0; k < 3; ++k) {
        smooth_evolve_step(*smooth, *s.velocity, *s.distance);
        evolve_step(*convected, *s.velocity);
    }
    expect_equal(read_npy(path("s.npy")), {41, 41}, dense(*smooth).data());
    expect_equal(read_npy(path("c.npy")), {41, 41}, dense(*convected).data());
    EXPECT_TRUE(read_npy(path("d.npy")).bytes == read_npy(path("c.npy")).bytes);
    // Without this check, a --flow option that was ignored by both the command and the library
    // steps would go unnoticed.
    EXPECT_FALSE(read_npy(path("s.npy")).bytes == read_npy(path("c.npy")).bytes);
}

TEST_F(Cli, DistanceReadsAnNpyCloudAndWritesVti) {
    const float xy[] = {0.1f, 0.2f, 0.7f, 0.9f, 0.4f, 0.4f};
    write_npy_f32(path("p.npy"), {3, 2}, xy);
    ASSERT_EQ(run("distance2d --points " + path("p.npy") + " --x 0:1:11 --y 0:1:6 --out " + path("d.npy")), 0) << err();
    NpyArray d = read_npy(path("d.npy"));
    ASSERT_EQ(d.shape, (std::vector<std::int64_t>{11, 6}));
    float first;
    std::memcpy(&first, d.bytes.data(), 4);
    // The first element is node (0, 0) at the origin. Its nearest point is (0.1, 0.2) at about
    // 0.224; the other two lie about 0.57 and 1.14 away.
    EXPECT_FLOAT_EQ(first, std::sqrt(0.1f * 0.1f + 0.2f * 0.2f));
    ASSERT_EQ(run("distance2d --points triangle --x -2:2:9 --y -2:2:9 --out " + path("d.vti")), 0) << err();
    // Only a lower bound: the file must be larger than the 324 bytes that 81 raw floats take. Its
    // contents are not parsed.
    EXPECT_GT(fs::file_size(path("d.vti")), 9u * 9u * 4u);
}

TEST_F(Cli, ErrorsWriteNothing) {
    const float bad_shape[] = {1, 2, 3};
    write_npy_f32(path("three.npy"), {3}, bad_shape);
    const float nan_xy[] = {0.5f, std::numeric_limits<float>::quiet_NaN()};
    write_npy_f32(path("nan.npy"), {1, 2}, nan_xy);
    // Status 2 goes with rejected options, status 1 with meshes, input data or files that fail
    // later. The OUT names in args are placeholders, replaced by paths in the test directory
    // before the run.
    struct Case {
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {"distance2d --points square --x 0:1:5 --y 0:1:5 --out OUT.npy", 2, "--points"},
        {"distance2d --points triangle --x 0:1:1 --y 0:1:5 --out OUT.npy", 1, "each mesh axis needs at least 2 nodes"},
        {"distance2d --points triangle --x 0:1:5 --y 0:1:5 --out OUT.txt", 2, ".npy or .vti"},
        {"distance2d --points triangle --x 0:1:5 --out OUT.npy", 2, "missing --y"},
        {"distance2d --points " + path("three.npy") + " --x 0:1:5 --y 0:1:5 --out OUT.npy", 1,
         "expected an (N, 2) or (N, 3) array"},
        {"distance2d --points " + path("nan.npy") + " --x 0:1:5 --y 0:1:5 --out OUT.npy", 1, "not a finite number"},
        {"distance2d --points " + path("missing.npy") + " --x 0:1:5 --y 0:1:5 --out OUT.npy", 1, "missing.npy"},
        {"levelset2d --points triangle --x 0:1:5 --y 0:1:5 --evolve -1 --level OUT.npy", 2, "--evolve"},
        {"levelset2d --points triangle --x 0:1:5 --y 0:1:5 --evolve 1 --flow curvature --level OUT.npy", 2,
         "--flow: expected convection or smooth, got 'curvature'"},
        {"levelset2d --points triangle --x 0:1:5 --y 0:1:5 --evolve 1 --flow smooth --cfl 0 --level OUT.npy", 2,
         "--flow smooth: the smoothing flow needs a CFL number above 0"},
        {"levelset2d --points triangle --x 0:1:5 --y 2:2:5 --distance OUT.npy --level OUT2.npy", 1,
         "the y interval is empty"},
        // The level function cannot be written: the distance written before it is taken back.
        {"levelset2d --points triangle --x 0:1:5 --y 0:1:5 --distance OUT.npy --level " + path("no/such/dir/l.npy"), 1,
         "l.npy"},
    };
    // Taken by value because the placeholders are rewritten in place. Only the first occurrence of
    // each name is replaced, so a case may use each name once.
    for (Case c : cases) {
        for (const char* name : {"OUT2.npy", "OUT.npy", "OUT.txt"}) {
            std::size_t at = c.args.find(name);
            if (at != std::string::npos) c.args.replace(at, std::strlen(name), path(name));
        }
        // This run has to precede the err() call below, which reads the file it leaves behind.
        EXPECT_EQ(run(c.args), c.status) << c.args;
        EXPECT_NE(err().find(c.message), std::string::npos) << c.args << "\n" << err();
        EXPECT_FALSE(fs::exists(path("OUT.npy")) || fs::exists(path("OUT2.npy")) || fs::exists(path("OUT.txt")))
            << c.args;
        // No name containing .part may remain after a failure, so the input files created above
        // must avoid that text too.
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
    }
}
