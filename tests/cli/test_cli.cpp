// The command-line tool as a user runs it: a real process, its exit status, what it
// prints and what it leaves on disk.
#include "io/ply.h"
#include "model/point_file.h"
#include "model/sample_clouds.h"

#include "common/cli_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <iterator>
#include <cmath>
#include <fstream>
#include <map>
#include <utility>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using lumenfold::testing::CliRun;

// Runs the LUMENFOLD_CLI binary with `cwd` as its working directory, so the relative file names in
// `args` land in the test's own directory, where the test then looks for them.
CliRun cli(const std::vector<std::string>& args, const fs::path& cwd) {
    return lumenfold::testing::run_process(LUMENFOLD_CLI, args, cwd.string());
}

// Gives each test a scratch directory of its own. Many tests assert that it is empty after a
// failed command, so whatever a test writes there itself has to be removed before such a check.
class Cli : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The process id and the test name together keep tests apart when several test processes
        // run at the same time; a shared directory would upset the emptiness checks.
        dir = fs::temp_directory_path() / ("lumenfold_cli_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    // GoogleTest calls this after a failed ASSERT too, so the directory goes away even when a test
    // body returns early.
    void TearDown() override { fs::remove_all(dir); }
    // Counts any entry at all, so a half-written or temporary file left by the tool fails the
    // check as much as a finished output does.
    bool empty_dir() const { return fs::is_empty(dir); }
};

}  // namespace

TEST_F(Cli, UsageAndUnknownCommands) {
    // Running without arguments is a usage error with status 2, while asking for the same help
    // with --help succeeds with 0.
    CliRun none = cli({}, dir);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.out.find("Usage: lumenfold-cli"), std::string::npos);
    EXPECT_EQ(cli({"--help"}, dir).status, 0);
    CliRun bad = cli({"frobnicate"}, dir);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.out.find("unknown command 'frobnicate'"), std::string::npos);
}

TEST_F(Cli, MakePointsWritesADeterministicCloud) {
    // The seed is negative on purpose: a minus sign after --seed has to be read as part of the
    // value, not as the start of another option.
    ASSERT_EQ(cli({"make-points", "sphere", "--out", "a.pts", "--count", "300", "--seed", "-4"}, dir).status, 0);
    ASSERT_EQ(cli({"make-points", "sphere", "--out", "b.pts", "--count", "300", "--seed", "-4"}, dir).status, 0);
    lumenfold::Vec3Array a, b;
    lumenfold::read_point_file((dir / "a.pts").string(), a);
    lumenfold::read_point_file((dir / "b.pts").string(), b);
    ASSERT_EQ(a.count, 300);
    ASSERT_EQ(b.count, 300);
    // Exact comparison, without a tolerance: the same shape, count and seed must repeat the same
    // numbers. The two count assertions above keep the index in range.
    for (int n = 0; n < 300; ++n) ASSERT_EQ(a[n].x, b[n].x);
}

TEST_F(Cli, BadArgumentsWriteNothing) {
    // Status 2 means that the command line itself is wrong; status 1 means that it was understood
    // but the work failed, as in the last case, where the output's directory does not exist.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"make-points", "teapot", "--out", "x.pts"}, 2, "unknown shape 'teapot'"},
        {{"make-points", "torus"}, 2, "missing --out"},
        {{"make-points", "torus", "--out", "x.pts", "--count", "-3"}, 2, "must not be negative"},
        {{"make-points", "torus", "--out", "x.pts", "--count", "many"}, 2, "is not a whole number"},
        {{"make-points", "torus", "--out", "x.pts", "--bogus", "1"}, 2, "unknown option --bogus"},
        {{"make-points", "torus", "--out"}, 2, "--out needs a value"},
        {{"make-points", "torus", "--out", "no/such/dir/x.pts", "--count", "3"}, 1, "cannot create"},
    };
    // The cases share one directory, so each must leave it empty for the next one's check to mean
    // anything.
    for (const Case& c : cases) {
        CliRun r = cli(c.args, dir);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_TRUE(empty_dir()) << "an error leaves nothing behind: " << c.says;
    }
}

namespace {
// Every edge of a closed surface borders exactly two faces.
int open_edges(const lumenfold::TriangleMesh& m) {
    std::map<std::pair<int, int>, int> uses;
    for (const auto& f : m.faces)
        for (int e = 0; e < 3; ++e) {
            int a = f[e], b = f[(e + 1) % 3];
            // The smaller index goes first because two neighbouring faces may run along their
            // common edge in opposite directions; unsorted, (1,2) and (2,1) would be counted as
            // two different edges.
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    // An edge used by three or more faces counts as well, not just a border edge. A mesh without
    // faces gives 0, which is why the caller first asserts that there are many.
    int open = 0;
    for (const auto& [edge, n] : uses) open += n != 2;
    return open;
}
}  // namespace

TEST_F(Cli, SurfacesAreClosedAndLieOnTheShape) {
    // The zero isosurface of a sampled sphere function, and the reconstruction of a cloud.
    ASSERT_EQ(cli({"sample", "x*x+y*y+z*z-0.49", "--x", "-1:1:24", "--y", "-1:1:24", "--z", "-1:1:24", "--out", "f.npy",
                   "--surface", "s.ply"},
                  dir)
                  .status,
              0);
    lumenfold::Vec3Array cloud;
    lumenfold::make_cloud("sphere", 4000, 2, cloud);
    lumenfold::write_point_file((dir / "sphere.pts").string(), cloud.data, cloud.count);
    CliRun r = cli({"levelset3d", "--points", "sphere.pts", "--x", "-1:1:28", "--y", "-1:1:28", "--z", "-1:1:28",
                    "--reinit", "--out", "phi.npy", "--surface", "b.ply"},
                   dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("time for dist : "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("time for tagging : "), std::string::npos) << r.out;
    // The sampled sphere's surface lies within a spacing of the radius; the reconstruction
    // signs the band one spacing out from the data, so its surface may stand up to two out.
    const float spacing[] = {2.f / 23, 2 * (2.f / 27)};
    const char* files[] = {"s.ply", "b.ply"};
    for (int f = 0; f < 2; ++f) {
        lumenfold::TriangleMesh m = lumenfold::read_ply((dir / files[f]).string());
        ASSERT_GT(m.faces.size(), 200u) << files[f];
        EXPECT_EQ(open_edges(m), 0) << files[f];
        // The formula's sphere has radius sqrt(0.49) = 0.7. With 24 samples on [-1, 1] there are
        // 23 gaps, so s.ply may be off by 2/23, about 0.087; b.ply has 27 gaps and two spacings,
        // about 0.148.
        for (const auto& v : m.vertices) ASSERT_NEAR(v.length(), 0.7f, spacing[f]) << files[f];
    }
}

TEST_F(Cli, PngRendersTheSceneAtTheRequestedSize) {
    ASSERT_EQ(cli({"sample", "sin(x*y)", "--x", "-2:2:30", "--y", "-2:2:30", "--out", "f.npy", "--png", "v.png",
                   "--size", "320x200", "--rot-x", "-30", "--rot-y", "20"},
                  dir)
                  .status,
              0);
    std::ifstream in(dir / "v.png", std::ios::binary);
    // 24 bytes reach just past the picture size: the 8-byte PNG signature, the IHDR chunk's length
    // and type of 4 bytes each, then width at offset 16 and height at 20.
    std::string head(24, '\0');
    in.read(head.data(), 24);
    ASSERT_EQ(head.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Reads a big-endian 32-bit number. The casts matter where char is signed: a byte of 0x80 or
    // more would otherwise spread its sign over the higher bytes. For 320 the bytes are 0, 0, 1,
    // 64, and 1 * 256 + 64 = 320.
    auto be32 = [&](int at) {
        return (unsigned char)head[at] << 24 | (unsigned char)head[at + 1] << 16 | (unsigned char)head[at + 2] << 8 |
               (unsigned char)head[at + 3];
    };
    EXPECT_EQ(be32(16), 320);
    EXPECT_EQ(be32(20), 200);
    // Only the picture size is wrong here, yet the valid --out file must not appear either: one
    // bad option stops all of the command's outputs.
    CliRun bad = cli({"sample", "x", "--x", "0:1:5", "--out", "g.npy", "--png", "w.png", "--size", "0x-3"}, dir);
    EXPECT_NE(bad.status, 0);
    EXPECT_FALSE(fs::exists(dir / "w.png"));
    EXPECT_FALSE(fs::exists(dir / "g.npy")) << "nothing is written on error";
}

namespace {
// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as an empty string, so check the command's status before comparing contents.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Runs the tool with stdout into `out_file` and stderr into `err_file` (both in `cwd`).
int cli_split(const std::vector<std::string>& args, const fs::path& cwd, const char* out_file, const char* err_file) {
    // The cd comes first so that the redirections, which use relative names, open their files in
    // `cwd`; with && the tool does not run if the cd fails.
    std::string cmd =
        "cd " + lumenfold::testing::shell_quote(cwd.string()) + " && " + lumenfold::testing::shell_quote(LUMENFOLD_CLI);
    // Quoting each argument keeps the shell from expanding expressions such as x*y. The two
    // redirection names are not quoted, so pass plain file names.
    for (const auto& a : args) cmd += " " + lumenfold::testing::shell_quote(a);
    cmd += std::string(" >") + out_file + " 2>" + err_file + " </dev/null";
    const int st = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code. Anything but a normal exit becomes -1,
    // which no expected status equals.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
}  // namespace

TEST_F(Cli, GnuManners) {
    CliRun v = cli({"--version"}, dir);
    EXPECT_EQ(v.status, 0);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test; the
    // version text after the prefix is left open.
    EXPECT_EQ(v.out.rfind("lumenfold-cli (Lumenfold) ", 0), 0u) << v.out;
    // COMMAND --help: that command's usage on stdout, exit 0, even among bad arguments.
    for (const char* command : {"sample", "levelset3d", "make-points"}) {
        ASSERT_EQ(cli_split({command, "--bogus", "--help"}, dir, "help.txt", "err.txt"), 0) << command;
        EXPECT_EQ(slurp(dir / "help.txt").rfind(std::string("usage: ") + command + " ", 0), 0u)
            << slurp(dir / "help.txt");
        EXPECT_EQ(slurp(dir / "err.txt"), "");
    }
    // help.txt is not in the list removed at the end, so it has to go here for the final emptiness
    // check to pass.
    fs::remove(dir / "help.txt");
    fs::remove(dir / "err.txt");

    // --opt=value, "--" before a positional that looks like an option, and upper-case
    // extensions all give the same file as the plain spelling.
    ASSERT_EQ(cli({"sample", "x*y", "--x", "-1:1:5", "--y", "0:1:4", "--out", "plain.npy"}, dir).status, 0);
    ASSERT_EQ(cli({"sample", "--x=-1:1:5", "--y=0:1:4", "--out=EQ.NPY", "--", "x*y"}, dir).status, 0);
    EXPECT_EQ(slurp(dir / "plain.npy"), slurp(dir / "EQ.NPY"));
    CliRun dash = cli({"eval", "--", "--x", "0", "0", "0"}, dir);
    // Status 1 rather than 2 shows that the arguments were accepted and the failure came later,
    // from the expression.
    EXPECT_EQ(dash.status, 1) << "after --, '--x' is the expression";
    EXPECT_EQ(dash.out.find("unknown option"), std::string::npos) << dash.out;

    // "-": the one output on stdout, the command's own messages moved to stderr.
    ASSERT_EQ(cli_split({"sample", "x*y", "--x", "-1:1:5", "--y", "0:1:4", "--out", "-"}, dir, "stdout.npy", "err.txt"),
              0);
    // Compared byte for byte, so a single message line mixed into stdout would fail it.
    EXPECT_EQ(slurp(dir / "stdout.npy"), slurp(dir / "plain.npy"));
    ASSERT_EQ(cli_split({"make-points", "torus", "--count", "50", "--out", "-"}, dir, "stdout.pts", "err.txt"), 0);
    // No seed is given in either run, so the default one must be repeatable too. The t.pts made
    // here is also the input of the levelset3d run below.
    ASSERT_EQ(cli({"make-points", "torus", "--count", "50", "--out", "t.pts"}, dir).status, 0);
    EXPECT_EQ(slurp(dir / "stdout.pts"), slurp(dir / "t.pts"));
    // Each cli_split call overwrites err.txt, so its text has to be checked before the next call.
    EXPECT_NE(slurp(dir / "err.txt").find("50 points written to standard output"), std::string::npos);
    ASSERT_EQ(
        cli_split({"levelset3d", "--points", "t.pts", "--x", "-1:1:9", "--y", "-1:1:9", "--z", "-1:1:9", "--out", "-"},
                  dir, "phi.npy", "err.txt"),
        0);
    EXPECT_EQ(slurp(dir / "phi.npy").rfind("\x93NUMPY", 0), 0u) << "the timing lines stay off stdout";
    EXPECT_NE(slurp(dir / "err.txt").find("time for tagging"), std::string::npos) << slurp(dir / "err.txt");
    for (const char* f : {"plain.npy", "EQ.NPY", "stdout.npy", "stdout.pts", "t.pts", "phi.npy", "err.txt"})
        fs::remove(dir / f);
    EXPECT_TRUE(empty_dir());
}

TEST_F(Cli, MalformedAndOutOfRangeArgumentsAreUsageErrors) {
    // Some cases are picked by index below (0, 5 and 13), so add new ones at the end. The numbers
    // sit just or far outside a type's range: 2147483648 is one more than a 32-bit int holds, and
    // 1e39 is beyond the largest float, about 3.4e38. The file c.pts is never written here, so the
    // usage error cannot depend on reading it.
    const std::vector<std::string> cases[] = {
        {"sample", "x", "--x", "0:1:3000000000", "--out", "a.npy"},
        {"sample", "x", "--x", "0:1:-2147483649", "--out", "a.npy"},
        {"sample", "x", "--x", "0:1e39:3", "--out", "a.npy"},
        {"sample", "x", "--x", "nan:1:3", "--out", "a.npy"},
        {"sample", "x", "--x", "0:1:0", "--out", "a.npy"},
        {"sample", "x", "--x", "--out", "a.npy"},
        {"levelset2d", "--points", "triangle", "--x", "0:1:5", "--y", "0:1:5", "--evolve", "99999999999", "--level",
         "l.npy"},
        {"levelset2d", "--points", "triangle", "--x", "0:1:5", "--y", "0:1:5", "--reinit=yes", "--level", "l.npy"},
        {"levelset2d", "--points", "triangle", "--columns", "x,y", "--x", "0:1:5", "--y", "0:1:5", "--level", "l.npy"},
        {"levelset2d", "--points", "triangle", "--x", "0:1:5", "--y", "0:1:5", "--level", "-", "--distance", "d.npy"},
        {"make-points", "torus", "--out", "x.pts", "--count", "2147483648"},
        {"make-points", "torus", "--out", "x.pts", "--seed", "99999999999999999999"},
        {"sample", "x", "--x", "0:1:3", "--out", "a.npy", "--png", "p.png", "--rot-x", "1e40"},
        {"sample", "x", "--x", "0:1:3", "--out", "a.npy", "--png", "p.png", "--size", "16385x16385"},
        {"eval", "x", "1e40", "0", "0"},
        {"eval", "x", "1", "2"},
        {"parse"},
        {"distance2d", "--points", "triangle", "--x", "0:1:5", "--y", "0:1:99999999999", "--out", "d.npy"},
        {"distance3d", "--points", "c.pts", "--x", "0:1:5", "--y", "0:1:5", "--z", "0:-3e39:5", "--out", "d.npy"},
        {"levelset3d", "--points", "c.pts", "--x", "0:1:5", "--y", "0:1:5", "--z", "0:1:5", "--evolve", "3000000000",
         "--out", "l.npy"},
        {"levelset3d", "--points", "c.pts", "--x", "0:1:5", "--y", "0:1:5", "--z", "0:1:5", "--cfl", "1e40", "--out",
         "l.npy"},
        {"levelset3d", "--points", "c.pts", "--x", "0:1:5", "--y", "0:1:5", "--z", "0:1:5", "--barrier", "1e40",
         "--out", "l.npy"},
        {"make-points", "torus", "--out", "x.pts", "--seed", "-99999999999"},
    };
    for (const auto& args : cases) {
        CliRun r = cli(args, dir);
        // The joined command line serves only to identify the case in a failure message.
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(r.status, 2) << line << "\n" << r.out;
        // The usage shown must be that of the command given, not just the general one.
        EXPECT_NE(r.out.find("usage: " + args[0]), std::string::npos) << line << "\n" << r.out;
        EXPECT_TRUE(empty_dir()) << line;
    }
    // The loop checks only the status and the usage text; these reruns check that the message
    // names the option and what is wrong with its value.
    EXPECT_NE(cli(cases[0], dir).out.find("--x N: 3000000000 is out of range"), std::string::npos);
    EXPECT_NE(cli(cases[5], dir).out.find("--x needs a value"), std::string::npos);
    // The picture size says its limit as it is.
    EXPECT_NE(cli(cases[13], dir).out.find("each from 1 to 16384 pixels"), std::string::npos);
}
