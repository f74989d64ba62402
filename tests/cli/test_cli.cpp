// The command-line tool as a user runs it: a real process, its exit status, what it
// prints and what it leaves on disk.
#include "model/point_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct CliRun {
    int status;
    std::string out;  // stdout and stderr together
};

std::string quote(const std::string& w) {
    std::string q = "'";
    for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

CliRun cli(const std::vector<std::string>& args, const fs::path& cwd) {
    std::string cmd = "cd " + quote(cwd.string()) + " && " + quote(LUMENFOLD_CLI);
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " 2>&1";
    CliRun r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class Cli : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("lumenfold_cli_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    bool empty_dir() const { return fs::is_empty(dir); }
};

}  // namespace

TEST_F(Cli, UsageAndUnknownCommands) {
    CliRun none = cli({}, dir);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.out.find("usage: lumenfold-cli"), std::string::npos);
    EXPECT_EQ(cli({"--help"}, dir).status, 0);
    CliRun bad = cli({"frobnicate"}, dir);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.out.find("unknown command 'frobnicate'"), std::string::npos);
}

TEST_F(Cli, MakePointsWritesADeterministicCloud) {
    ASSERT_EQ(cli({"make-points", "sphere", "--out", "a.pts", "--count", "300", "--seed", "-4"}, dir).status, 0);
    ASSERT_EQ(cli({"make-points", "sphere", "--out", "b.pts", "--count", "300", "--seed", "-4"}, dir).status, 0);
    lumenfold::Vec3Array a, b;
    lumenfold::read_point_file((dir / "a.pts").string(), a);
    lumenfold::read_point_file((dir / "b.pts").string(), b);
    ASSERT_EQ(a.count, 300);
    ASSERT_EQ(b.count, 300);
    for (int n = 0; n < 300; ++n) ASSERT_EQ(a[n].x, b[n].x);
}

TEST_F(Cli, BadArgumentsWriteNothing) {
    struct Case { std::vector<std::string> args; int status; const char* says; };
    const Case cases[] = {
        {{"make-points", "teapot", "--out", "x.pts"}, 2, "unknown shape 'teapot'"},
        {{"make-points", "torus"}, 2, "missing --out"},
        {{"make-points", "torus", "--out", "x.pts", "--count", "-3"}, 2, "must not be negative"},
        {{"make-points", "torus", "--out", "x.pts", "--count", "many"}, 2, "is not a whole number"},
        {{"make-points", "torus", "--out", "x.pts", "--bogus", "1"}, 2, "unknown option --bogus"},
        {{"make-points", "torus", "--out"}, 2, "--out needs a value"},
        {{"make-points", "torus", "--out", "no/such/dir/x.pts", "--count", "3"}, 1, "cannot create"},
    };
    for (const Case& c : cases) {
        CliRun r = cli(c.args, dir);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_TRUE(empty_dir()) << "an error leaves nothing behind: " << c.says;
    }
}
