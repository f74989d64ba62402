// The command-line tool's --png option, run as a process: a picture of the panel's final
// scene, written with the other outputs and never on error.
#include "model/point_file.h"
#include "model/sample_clouds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string tmp(const std::string& name) { return ::testing::TempDir() + "cli_png_" + name; }

int run(const std::string& args) {
    std::string cmd = std::string(LUMENFOLD_CLI) + " " + args + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Width and height from the PNG header, or (0, 0) when the file is missing or not a PNG.
std::pair<int, int> png_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[24] = {};
    if (!in.read(reinterpret_cast<char*>(h), 24) || h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return {0, 0};
    auto be = [&](int o) { return (h[o] << 24) | (h[o + 1] << 16) | (h[o + 2] << 8) | h[o + 3]; };
    return {be(16), be(20)};
}

TEST(CliPng, EachCommandWritesThePictureAtTheAskedSize) {
    lumenfold::Vec3Array pts;
    lumenfold::make_cloud("dinosaur", 2000, 1, pts);
    lumenfold::write_point_file(tmp("d.pts"), pts.data, pts.count);
    struct Case {
        std::string args;
        int w, h;
    };
    const Case cases[] = {
        {"sample \"sin(x*y)\" --x -3:3:21 --y -3:3:21 --out " + tmp("s.npy") + " --png " + tmp("s.png") +
             " --size 120x90 --rot-x -40",
         120, 90},
        {"levelset2d --points triangle --x -2:2:21 --y -1:3:21 --level " + tmp("l.npy") + " --png " + tmp("l.png") +
             " --no-legend",
         800, 800},
        {"levelset3d --points " + tmp("d.pts") + " --x -1.1:1.1:20 --y -1.1:1.1:20 --z -1.1:1.1:20 --out " +
             tmp("d.npy") + " --png " + tmp("d.png") + " --size 64x64 --rot-y 30",
         64, 64},
    };
    for (const Case& c : cases) {
        std::string png = c.args.substr(c.args.find("--png ") + 6);
        png = png.substr(0, png.find(' '));
        std::remove(png.c_str());
        ASSERT_EQ(run(c.args), 0) << c.args;
        EXPECT_EQ(png_size(png), std::make_pair(c.w, c.h)) << c.args;
    }
}

TEST(CliPng, BadOptionsAreUsageErrorsAndWriteNothing) {
    const std::string out = tmp("bad.npy"), png = tmp("bad.png");
    for (const std::string& extra :
         std::vector<std::string>{" --png " + png + " --size 0x10", " --png " + tmp("bad.jpg"), " --size 10x10",
                                  " --png " + png + " --rot-x abc", " --no-legend"}) {
        std::remove(out.c_str());
        std::remove(png.c_str());
        EXPECT_EQ(run("sample x --x 0:1:5 --out " + out + extra), 2) << extra;
        EXPECT_EQ(png_size(png), std::make_pair(0, 0));
        EXPECT_FALSE(std::ifstream(out).good()) << extra;
    }
}

// Runs a command under a shell with `limits` applied first; stdout and stderr together.
std::pair<int, std::string> run_limited(const std::string& limits, const std::string& args) {
    const std::string cmd =
        "sh -c '" + limits + " && exec \"$0\" \"$@\"' " + std::string(LUMENFOLD_CLI) + " " + args + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {-1, out};
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = pclose(p);
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(CliPng, APictureLargerThanTheMemoryLeftIsRefusedBeforeMesaIsAsked) {
    // The address sanitizer reserves terabytes of address space: no limit can be set.
    if (kSanitized) GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
    const std::string out = tmp("big.npy"), png = tmp("big.png");
    std::remove(out.c_str());
    std::remove(png.c_str());
    // 3 GiB of address space: far too little for 16384 x 16384 pixels at 16 bytes each.
    const auto [rc, said] = run_limited("ulimit -v 3145728", "sample \"x*y\" --x 0:1:5 --y 0:1:5 --out " + out +
                                                                 " --png " + png + " --size 16384x16384");
    EXPECT_EQ(rc, 1) << said;
    EXPECT_NE(said.find("the 16384 x 16384 picture (4096 MiB at 16 bytes a pixel, and 256 MiB for Mesa's driver) "
                        "needs 4352 MiB but only "),
              std::string::npos)
        << said;
    EXPECT_EQ(png_size(png), std::make_pair(0, 0));
    EXPECT_FALSE(std::ifstream(out).good());
    // A small picture under a tight address-space limit: Mesa's rendering threads would
    // not find room for their stacks and heaps (and Mesa would crash).
    const auto [rc2, said2] =
        run_limited("ulimit -v 400000 && export LP_NUM_THREADS=4",
                    "sample \"x*y\" --x 0:1:5 --y 0:1:5 --out " + out + " --png " + png + " --size 64x64");
    EXPECT_EQ(rc2, 1) << said2;
    EXPECT_NE(
        said2.find("the 64 x 64 picture needs 544 MiB of address space (with 4 rendering threads of Mesa's driver), "
                   "but the address-space limit (ulimit -v) leaves "),
        std::string::npos)
        << said2;
    EXPECT_FALSE(std::ifstream(out).good());
}

}  // namespace
