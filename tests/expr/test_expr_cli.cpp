// The parse, eval and sample commands as a user runs them: a real process, its exit
// status, what it prints and the files it leaves.
#include "expr/expression.h"
#include "model/mesh.h"

#include "common/cli_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace lumenfold {
namespace {

using lumenfold::testing::CliRun;

// Runs the command-line program as a separate process for each request and checks it from outside:
// exit status, printed text and written files. The statuses expected here are 0 for success, 2 for
// unusable arguments and 1 when the formula or the sampling request itself is refused. Sampled
// files are read back byte by byte and compared with values computed in this process through
// Expression and Mesh3D, so the program and the library must agree to the last bit. Tests that
// write files put them in a folder of their own, created before the test body and removed after
// it.
CliRun cli(const std::vector<std::string>& args) { return lumenfold::testing::run_process(LUMENFOLD_CLI, args); }

class ExprCli : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The process id and the test name together keep tests apart when several run at once; a
        // shared folder would let one test's files spoil another's emptiness check or be deleted
        // under it.
        dir = fs::temp_directory_path() / ("lumenfold_expr_cli_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
};

TEST_F(ExprCli, ParsePrintsTheTreeFullyParenthesised) {
    struct Case {
        const char* text;
        const char* printed;
    };
    // The text 1e-3 splits at the minus into 1e and 3, and 1e reads as 1, hence (1-3). The float
    // nearest 0.1 needs nine digits to be told from its neighbours, hence 0.100000001.
    const Case cases[] = {{"2*x^2", "((2*x)^2)\n"}, {"sin(x)", "sin(x)\n"}, {"max(x,y)", "max(x,y)\n"},
                          {"1e-3", "(1-3)\n"},      {"X", "0\n"},           {"0.1*y", "(0.100000001*y)\n"}};
    for (const Case& c : cases) {
        CliRun r = cli({"parse", c.text});
        EXPECT_EQ(r.status, 0) << c.text << ": " << r.out;
        // Both output streams are joined, so an extra notice beside the tree, even for X read as
        // 0, would fail this exact comparison.
        EXPECT_EQ(r.out, c.printed);
    }
    CliRun bad = cli({"parse", "-x"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("no unary minus: write 0-x"), std::string::npos) << bad.out;
    CliRun unbalanced = cli({"parse", "(x+1"});
    EXPECT_EQ(unbalanced.status, 1);
    EXPECT_NE(unbalanced.out.find("unbalanced parenthesis"), std::string::npos) << unbalanced.out;
    // A formula is required and only one is taken: a wrong count is an argument error, status 2,
    // unlike the malformed formulas above.
    EXPECT_EQ(cli({"parse"}).status, 2);
    EXPECT_EQ(cli({"parse", "x", "y"}).status, 2);
}

TEST_F(ExprCli, EvalPrintsTheFloatValue) {
    struct Case {
        std::vector<std::string> args;
        const char* printed;
    };
    // Coordinates such as -1 must be taken as values, not as options. The power is applied last,
    // so 2*x^2 at x = 3 is (2*3)^2 = 36.
    const Case cases[] = {
        {{"x/y", "1", "0", "0"}, "inf\n"},         {{"x/y", "-1", "0", "0"}, "-inf\n"},
        {{"sqrt(x)", "-1", "0", "0"}, "nan\n"},  // the NaN is negative here, printed plainly
        {{"2*x^2", "3", "0", "0"}, "36\n"},        {{"x^0.5", "2", "0", "0"}, "1.41421354\n"},
        {{"x-y", "-1", "-2.5", "0"}, "1.5\n"},     {{"X", "4", "4", "4"}, "0\n"},
        {{"0.1", "0", "0", "0"}, "0.100000001\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"eval"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliRun r = cli(args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, c.printed) << c.args[0];
    }
    // A word inside a formula reads as the number 0, but a coordinate must be a real number, so
    // abc is refused here.
    EXPECT_EQ(cli({"eval", "x", "abc", "0", "0"}).status, 2);
    EXPECT_EQ(cli({"eval", "x", "1", "0"}).status, 2);
    EXPECT_EQ(cli({"eval", "x+", "1", "0", "0"}).status, 1);
}

// A float32 .npy: its shape and values.
bool read_npy(const std::string& p, std::string& header, std::vector<float>& values) {
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Ten bytes are the six of the signature, two of version and two of header length; anything
    // shorter has no length to read.
    if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) return false;
    // The header length is stored low byte first. Going through unsigned char keeps a byte of 0x80
    // or more from turning negative and spreading ones over the upper bits.
    std::size_t len = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
    header = bytes.substr(10, len);
    std::size_t data = 10 + len;
    // Four bytes make one float; the division drops an incomplete value at the end.
    values.resize((bytes.size() - data) / 4);
    std::memcpy(values.data(), bytes.data() + data, values.size() * 4);
    return true;
}

// Comparing bits rather than values tells -0 from 0 and lets a NaN equal an identical NaN.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(ExprCli, SampleWritesEveryNodeAsEvaluateComputesIt) {
    const std::string out = path("f.npy");
    CliRun r = cli({"sample", "sin(x*y)*cos(z)+sqrt(x*x+y*y+z*z)", "--x", "-1:2:7", "--y", "-0.5:1:5", "--z", "0:3:4",
                    "--out", out});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string header;
    std::vector<float> v;
    ASSERT_TRUE(read_npy(out, header, v));
    EXPECT_NE(header.find("'shape': (7, 5, 4)"), std::string::npos) << header;
    EXPECT_NE(header.find("<f4"), std::string::npos) << header;
    // Must stop the test on a mismatch, because the loops below index the values without further
    // checks.
    ASSERT_EQ(v.size(), 7u * 5u * 4u);
    Expression e;
    ASSERT_TRUE(e.parse("sin(x*y)*cos(z)+sqrt(x*x+y*y+z*z)"));
    // Coordinates come from a mesh with the same counts and bounds as the command's options, so
    // both sides should round each node position alike.
    Mesh3D m(7, 5, 4, -1, 2, -0.5f, 1, 0, 3, 0);
    // The last axis varies fastest: node (1, 2, 3) is value (1*5 + 2)*4 + 3 = 31.
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 4; ++k)
                ASSERT_TRUE(same_bits(v[static_cast<std::size_t>((i * 5 + j) * 4 + k)],
                                      e.evaluate(m.coord_x(i), m.coord_y(j), m.coord_z(k))))
                    << i << "," << j << "," << k;

    // A 2D text is sampled in 2D with z = 0; its --z is ignored.
    ASSERT_EQ(cli({"sample", "x+10*y", "--x", "0:1:3", "--y", "0:2:2", "--z", "0:1:9", "--out", out}).status, 0);
    ASSERT_TRUE(read_npy(out, header, v));
    EXPECT_NE(header.find("'shape': (3, 2)"), std::string::npos) << header;
    // Here y varies fastest: value 3 is the node x = 0.5, y = 2, giving 0.5 + 10*2 = 20.5.
    const float want[] = {0, 20, 0.5f, 20.5f, 1, 21};
    ASSERT_EQ(v.size(), 6u);
    for (int n = 0; n < 6; ++n) EXPECT_EQ(v[static_cast<std::size_t>(n)], want[n]);

    ASSERT_EQ(cli({"sample", "exp(x)", "--x", "0:1:11", "--out", path("g.vti")}).status, 0);
    EXPECT_GT(fs::file_size(path("g.vti")), 0u);
}

TEST_F(ExprCli, SampleWritesTheZeroIsosurfaceOfA3DFunction) {
    CliRun r = cli({"sample", "x*x+y*y+z*z-0.5", "--x", "-1:1:21", "--y", "-1:1:21", "--z", "-1:1:21", "--out",
                    path("f.npy"), "--surface", path("s.ply")});
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream in(path("s.ply"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t end = bytes.find("end_header\n");
    ASSERT_NE(end, std::string::npos);
    std::size_t at = bytes.find("element vertex ");
    ASSERT_LT(at, end);
    // The 15 skips the searched words themselves, and atol stops at the line end after the count.
    long vertices = std::atol(bytes.c_str() + at + 15);
    ASSERT_GT(vertices, 100);
    // Every property of a vertex is a float; the first three are its position.
    int per_vertex = 0;
    // Walks the property lines and stops at the first whose nearest preceding element line is not
    // the vertex one, so properties of later elements are not counted.
    for (std::size_t p = bytes.find("property float", at); p < end; p = bytes.find("property float", p + 1)) {
        if (bytes.rfind("element", p) != at) break;
        ++per_vertex;
    }
    ASSERT_GE(per_vertex, 3);
    // The binary vertex data begins right after the 11 characters of the end_header line.
    const char* data = bytes.data() + end + 11;
    ASSERT_GE(bytes.size(), end + 11 + static_cast<std::size_t>(vertices) * per_vertex * 4);
    // The zero surface is a sphere of radius sqrt(0.5), about 0.707. Twenty intervals over a
    // length of 2 make the grid spacing 0.1, which is the allowed error.
    const float radius = std::sqrt(0.5f), spacing = 0.1f;
    for (long v = 0; v < vertices; ++v) {
        float p[3];
        // Copied because the header's length gives no guarantee that the floats are aligned.
        std::memcpy(p, data + static_cast<std::size_t>(v) * per_vertex * 4, sizeof p);
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), radius, spacing) << "vertex " << v;
    }
}

TEST_F(ExprCli, SampleRefusesBadRequestsAndWritesNothing) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* reason;
    };
    const std::string out = path("f.npy");
    // In the last case 2000^3 is 8e9 nodes, well past 2^31 (about 2.1e9); it has to be refused
    // before such an array is filled.
    const Case cases[] = {
        {{"x*y", "--x", "0:1:4", "--out", out}, 2, "missing --y"},
        {{"x", "--x", "0:1:0", "--out", out}, 2, "at least 1 node"},
        {{"x", "--x", "0:1:4", "--out", path("f.txt")}, 2, ".npy or .vti"},
        {{"x", "--x", "0:1:4"}, 2, "missing --out"},
        {{"x+", "--x", "0:1:4", "--out", out}, 1, "operator '+' needs an operand on both sides"},
        {{"x*y", "--x", "0:1:4", "--y", "0:1:4", "--out", out, "--surface", path("s.ply")}, 1, "needs a 3D function"},
        {{"x*y*z", "--x", "0:1:2000", "--y", "0:1:2000", "--z", "0:1:2000", "--out", out}, 1, "2^31"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"sample"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliRun r = cli(args);
        EXPECT_EQ(r.status, c.status) << c.reason << ": " << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        // The folder is shared by all the cases, so even a refusal that comes after valid options,
        // such as a surface of a 2D function, must leave neither output behind.
        EXPECT_TRUE(fs::is_empty(dir)) << c.reason;
    }
}

}  // namespace
}  // namespace lumenfold
