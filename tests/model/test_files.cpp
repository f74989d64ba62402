/*
 * Checks the on-disk forms of point sets and function texts, and the clouds generated in memory.
 * Much of the input is assembled byte by byte with the small helpers, so the readers are held to
 * the layout itself and not just to what the matching writers produce. Each file test works in a
 * directory that the fixture creates before it and deletes after it.
 */
#include "model/errors.h"
#include "model/function_file.h"
#include "model/point_file.h"
#include "model/sample_clouds.h"
#include "model/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace lumenfold;
namespace fs = std::filesystem;

namespace {
class TempDir : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The process id keeps parallel runs of the test program apart, and the test name keeps
        // tests within one run apart.
        dir = fs::temp_directory_path() / ("lumenfold_model_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    void write_bytes(const std::string& p, const std::string& bytes) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a test opens the same path for reading.
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string read_bytes(const std::string& p) const {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

std::string le32(std::int32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}
std::string floats(std::initializer_list<float> fs_) {
    std::string s;
    for (float f : fs_) s.append(reinterpret_cast<const char*>(&f), 4);
    return s;
}
}  // namespace

using PointFile = TempDir;
using FunctionFile = TempDir;

TEST_F(PointFile, ReadsPointsInFileOrderIgnoringTrailingBytes) {
    std::string p = path("three.pts");
    // Four count bytes, 36 bytes for three points, then four bytes that the count does not cover.
    write_bytes(p, le32(3) + floats({1, 2, 3, 4, 5, 6, -7, 8, 9}) + "junk");
    Pts3D s;
    s.load(p.c_str());
    ASSERT_EQ(s.points.count, 3);
    EXPECT_EQ(s.points.capacity, 3);
    EXPECT_EQ(s.points[2].x, -7.f);
    EXPECT_EQ(s.points[1].z, 6.f);
    float lo, hi;
    s.x_range(lo, hi);
    EXPECT_EQ(lo, -7.f);
    EXPECT_EQ(hi, 4.f);

    // Reopening the path truncates it, leaving just a zero count: a valid, empty set and not an
    // error.
    write_bytes(p, le32(0));
    Pts3D e;
    e.load(p.c_str());
    EXPECT_EQ(e.points.count, 0);
}

TEST_F(PointFile, BadFilesAreErrorsThatNameTheFileAndLeaveTheSetEmpty) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // The short file has 30 bytes after its count, which is two whole 12-byte points and half of a
    // third; only whole points are reported. The huge count has no data behind it and must be
    // refused before any storage is sized from it.
    const Case cases[] = {
        {"short.pts", le32(3) + floats({1, 2, 3, 4, 5, 6}) + "\1\2\3\4\5\6", "short.pts: the file holds 2 of 3 points"},
        {"negative.pts", le32(-5), "negative point count -5"},
        {"huge.pts", le32(0x7fffffff), "holds 0 of 2147483647 points"},
        {"tiny.pts", "\1\2", "too short"},
    };
    for (const Case& c : cases) {
        std::string p = path(c.name);
        write_bytes(p, c.bytes);
        Pts3D s;
        try {
            s.load(p.c_str());
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const FileError& e) {
            // A substring match, because the full message may also carry the temporary directory's
            // path.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(s.points.count, 0);
        EXPECT_EQ(s.points.capacity, 0) << "nothing is allocated for a bad file";
    }
    Pts3D s;
    EXPECT_THROW(s.load(path("missing.pts").c_str()), FileError);
}

TEST_F(PointFile, WrittenCloudsReadBackBitForBit) {
    Vec3Array cloud;
    make_cloud("torus", 500, 7, cloud);
    std::string p = path("torus.pts");
    write_point_file(p, cloud.data, cloud.count);
    // A 4-byte count and three 4-byte floats per point, with no padding: 6004 bytes here.
    EXPECT_EQ(fs::file_size(p), 4u + 12u * 500u);
    Vec3Array back;
    read_point_file(p, back);
    ASSERT_EQ(back.count, 500);
    // Comparing memory is stricter than comparing floats, which would treat 0 and -0 as equal.
    EXPECT_EQ(std::memcmp(back.data, cloud.data, 500 * sizeof(Vec3)), 0);
}

TEST(SampleClouds, DeterministicAndOnTheirSurfaces) {
    Vec3Array a, b, c;
    make_cloud("dinosaur", 2000, 3, a);
    make_cloud("dinosaur", 2000, 3, b);
    make_cloud("dinosaur", 2000, 4, c);
    ASSERT_EQ(a.count, 2000);
    EXPECT_EQ(std::memcmp(a.data, b.data, 2000 * sizeof(Vec3)), 0);
    EXPECT_NE(std::memcmp(a.data, c.data, 2000 * sizeof(Vec3)), 0);
    for (int n = 0; n < a.count; ++n) {
        const Vec3& p = a[n];
        ASSERT_LT(std::fabs(dinosaur_field(p.x, p.y, p.z)), 2e-3f);
        ASSERT_LT(std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))), 0.95f);
    }
    Vec3Array s;
    make_cloud("sphere", 1000, 1, s);
    for (int n = 0; n < s.count; ++n) ASSERT_NEAR(s[n].length(), 0.7f, 1e-5f);
    Vec3Array t;
    make_cloud("torus", 1000, 1, t);
    for (int n = 0; n < t.count; ++n) {
        // Signed distance in the xy plane from the ring of radius 0.6; combined with z it gives
        // the tube radius. For (0.85, 0, 0), rho is 0.25 and z is 0, so the result is 0.25.
        float rho = std::sqrt(t[n].x * t[n].x + t[n].y * t[n].y) - 0.6f;
        ASSERT_NEAR(std::sqrt(rho * rho + t[n].z * t[n].z), 0.25f, 1e-5f);
    }
    EXPECT_THROW(make_cloud("teapot", 10, 1, s), std::invalid_argument);
}

TEST_F(FunctionFile, RoundTripsByteForByte) {
    // Lengths 254 and 255 straddle the switch from a one-byte count to a longer one, and 70000
    // does not fit in 16 bits. The line break would expose text-mode translation, and the embedded
    // zero any reliance on C strings.
    const std::string texts[] = {"",
                                 "sin(x*y)",
                                 "x+\r\ny",
                                 std::string(254, 'a'),
                                 std::string(255, 'b'),
                                 std::string(70000, 'c'),
                                 std::string("a\0b", 3)};
    for (const std::string& t : texts) {
        std::string p = path("f.fun");
        write_function_file(p, t);
        EXPECT_EQ(read_function_file(p), t) << "length " << t.size();
    }
    // The counted-string layout itself.
    EXPECT_EQ(encode_counted_string("ab"), std::string("\x02"
                                                       "ab"));
    // 255 no longer fits the one-byte form: a marker byte ff comes first, then the length in two
    // bytes, low byte first.
    EXPECT_EQ(encode_counted_string(std::string(255, 'x')).substr(0, 3), std::string("\xff\xff\x00", 3));
    // 0xFFFE already takes the widest form: ff, then ff ff, then the length in four bytes, low
    // byte first.
    EXPECT_EQ(encode_counted_string(std::string(0xFFFE, 'x')).substr(0, 7),
              std::string("\xff\xff\xff\xfe\xff\x00\x00", 7));
    std::string p = path("g.fun");
    // The literal is split because a, b and c are hex digits and would otherwise be read as part
    // of the \x escape.
    write_bytes(p, std::string("\x03"
                               "abcTRAILING"));
    EXPECT_EQ(read_function_file(p), "abc") << "bytes after the string are ignored";
}

TEST_F(FunctionFile, TruncatedOrMissingFilesAreErrors) {
    // In order: no count at all, five bytes promised but two present, a two-byte length cut after
    // one byte, and a four-byte length cut after one byte.
    const std::string bad[] = {"",
                               std::string("\x05"
                                           "ab"),
                               std::string("\xff\x10", 2), std::string("\xff\xff\xff\x01", 4)};
    for (const std::string& b : bad) {
        std::string p = path("bad.fun");
        write_bytes(p, b);
        EXPECT_THROW(read_function_file(p), FileError) << b.size();
    }
    EXPECT_THROW(read_function_file(path("missing.fun")), FileError);
    // Missing parent directories are not created by the writer; the failure surfaces as the same
    // error type as a failed read.
    EXPECT_THROW(write_function_file(path("no/such/dir/x.fun"), "x"), FileError);
}
