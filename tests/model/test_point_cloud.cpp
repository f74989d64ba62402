// Point clouds in every format read: the same points give the same floats, bit for bit, as
// the .pts file; wrong or broken files are refused with a message that says what they are.
#include "model/errors.h"
#include "model/point_cloud.h"
#include "model/point_file.h"
#include "model/signals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace lumenfold;
namespace fs = std::filesystem;

namespace {

// Gives each test a directory of its own under the system's temporary directory. The process id
// and the test name keep test processes running at the same time from touching each other's files,
// and TearDown removes the directory whether or not the test passed.
class PointCloudFiles : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lumenfold_pc_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string p = (dir / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a reader opens the path. Binary mode keeps NUL and CRLF bytes as given.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

// Points chosen to be awkward: negative zero, tiny and large magnitudes, many digits.
const std::vector<float> cloud = {0.1f, -0.f,    3.f,        -1.25e-7f, 123456.7f,  -0.333333343f, 1e30f,   7.f,  -2.5f,
                                  0.f,  1.f / 3, -8388607.f, 5e-39f,    0.9999999f, 2.f,           -1e-30f, 42.f, 0.5f};

// Yields the bytes of v in the host's order, reversed for big. So big means big-endian only on a
// little-endian host, which the binary cases below rely on.
template <class T>
std::string raw(T v, bool big) {
    std::string s(sizeof(T), '\0');
    std::memcpy(s.data(), &v, sizeof(T));
    if (big) std::reverse(s.begin(), s.end());
    return s;
}

// Builds a version 1.0 .npy file: magic and version, a two-byte header length with the low byte
// first, the header text, then the values. c holds the points row by row whatever fortran says;
// enc must produce the bytes that descr announces, so the caller keeps the two in step.
std::string npy(const std::string& descr, bool fortran, int n, int dims, const std::function<std::string(float)>& enc,
                const std::vector<float>& c) {
    std::string h = "{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") + ", 'shape': (" +
                    std::to_string(n) + ", " + std::to_string(dims) + "), }";
    // Ten bytes precede the header and a newline ends it; spaces bring the total to a multiple of
    // 64. For '<f4' with shape (6, 3) in C order h has 59 characters, 10 + 59 + 1 = 70 leaves 6
    // over, so 58 spaces make 128. The outer % 64 adds none when the sum is already a multiple.
    h.append((64 - (10 + h.size() + 1) % 64) % 64, ' ');
    h += '\n';
    // The literal contains a NUL, so its length of 8 is given explicitly; without it the string
    // would stop after seven bytes.
    std::string out =
        std::string("\x93NUMPY\x01\x00", 8) + static_cast<char>(h.size() & 0xff) + static_cast<char>(h.size() >> 8) + h;
    // Fortran order writes one whole column after another, so a counts coordinates and b points;
    // otherwise a counts points and b coordinates.
    for (int a = 0; a < (fortran ? dims : n); ++a)
        for (int b = 0; b < (fortran ? n : dims); ++b) out += enc(fortran ? c[b * dims + a] : c[a * dims + b]);
    return out;
}

// Nine significant digits are enough to bring any float back exactly.
std::string nine_digits(float f) {
    char b[40];
    std::snprintf(b, sizeof b, "%.9g", static_cast<double>(f));
    return b;
}
// A float widens to double exactly and 17 digits identify any double, so a reader that parses a
// double and narrows it gets the same float.
std::string seventeen_digits(float f) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", static_cast<double>(f));
    return b;
}

// Compares bytes because == would accept 0.f for -0.f. The sizes are compared first so that memcmp
// never reads past the shorter vector; 4 is the size of a float.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

}  // namespace

// Writes the cloud as .pts and checks that it reads back bit for bit, then encodes the same six
// points in the other formats and compares the results with the original floats. Each file goes
// through both read_point_cloud and Pts3D::load.
TEST_F(PointCloudFiles, EveryFormatGivesTheSameFloatsAsThePtsFile) {
    const int n = static_cast<int>(cloud.size() / 3);
    std::vector<Vec3> v(static_cast<std::size_t>(n));
    std::memcpy(v.data(), cloud.data(), cloud.size() * 4);
    const std::string pts = (dir / "c.pts").string();
    write_point_file(pts, v.data(), n);
    const PointCloud ref = read_point_cloud(pts);
    ASSERT_EQ(ref.format, PointFormat::Pts);
    ASSERT_TRUE(same_bits(ref.coords, cloud));

    auto f4 = [](bool big) { return [big](float f) { return raw(f, big); }; };
    auto f8 = [](bool big) { return [big](float f) { return raw(static_cast<double>(f), big); }; };
    std::string text = "# a comment line\n\n";
    for (int p = 0; p < n; ++p)
        text += nine_digits(cloud[3 * p]) + "\t" + nine_digits(cloud[3 * p + 1]) + "  " +
                nine_digits(cloud[3 * p + 2]) + " # trailing comment\r\n";
    // A header naming the columns out of order, and an extra column that is ignored.
    std::string csv = "id, z ,\"Y\",x\n";
    // The fields follow the header id, z, y, x, hence the offsets 2, 1, 0; a reader that took
    // columns by position would put the id into x.
    for (int p = 0; p < n; ++p)
        csv += std::to_string(p) + "," + seventeen_digits(cloud[3 * p + 2]) + "," + seventeen_digits(cloud[3 * p + 1]) +
               ", " + nine_digits(cloud[3 * p]) + "\n";
    // A first line with only the point count must not be taken for a point, and the four fields
    // after the coordinates are dropped.
    std::string leica = std::to_string(n) + "\n";
    for (int p = 0; p < n; ++p)
        leica += nine_digits(cloud[3 * p]) + " " + nine_digits(cloud[3 * p + 1]) + " " + nine_digits(cloud[3 * p + 2]) +
                 " 17 255 0 0\n";

    // Each header declares n vertices and one face after them; before inserts an element ahead of
    // the vertices, whose rows the reader has to step over.
    auto ply_head = [&](const char* format, const std::string& vertex_props, const std::string& before) {
        return std::string("ply\nformat ") + format + " 1.0\ncomment made by hand\n" + before + "element vertex " +
               std::to_string(n) + "\n" + vertex_props +
               "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    };
    std::string ply_ascii = ply_head("ascii", "property double x\nproperty double y\nproperty double z\n", "");
    for (int p = 0; p < n; ++p)
        ply_ascii += seventeen_digits(cloud[3 * p]) + " " + seventeen_digits(cloud[3 * p + 1]) + " " +
                     seventeen_digits(cloud[3 * p + 2]) + "\n";
    ply_ascii += "3 0 1 2\n";
    // Little-endian floats with colours between the coordinates.
    std::string ply_le = ply_head("binary_little_endian",
                                  "property float x\nproperty uchar red\nproperty float y\nproperty float z\n"
                                  "property list uchar int extra\n",
                                  "");
    // A vertex takes 4 + 1 + 4 + 4 + 1 + 4 = 18 bytes, but the list length inside it has to be
    // read to know that.
    for (int p = 0; p < n; ++p)
        ply_le += raw(cloud[3 * p], false) + "\x07" + raw(cloud[3 * p + 1], false) + raw(cloud[3 * p + 2], false) +
                  std::string("\x01", 1) + raw(std::int32_t{p}, false);
    ply_le += std::string("\x03", 1) + raw(std::int32_t{0}, false) + raw(std::int32_t{1}, false) +
              raw(std::int32_t{2}, false);
    // Big-endian doubles after an element that comes before the vertices and holds lists.
    std::string ply_be =
        ply_head("binary_big_endian", "property float64 z\nproperty float64 y\nproperty int16 q\nproperty float64 x\n",
                 "element camera 2\nproperty list uint16 float32 view\nproperty int8 id\n");
    // Two camera rows: a list of two floats with id 1 (2 + 8 + 1 = 11 bytes), then an empty list
    // with id 2 (3 bytes). The vertices start 14 bytes after the header, which only walking the
    // lists reveals.
    ply_be +=
        raw(std::uint16_t{2}, true) + raw(1.f, true) + raw(2.f, true) + "\x01" + raw(std::uint16_t{0}, true) + "\x02";
    for (int p = 0; p < n; ++p)
        ply_be += raw(static_cast<double>(cloud[3 * p + 2]), true) + raw(static_cast<double>(cloud[3 * p + 1]), true) +
                  raw(std::int16_t{-3}, true) + raw(static_cast<double>(cloud[3 * p]), true);

    const struct {
        const char* name;
        std::string bytes;
        PointFormat format;
    } cases[] = {
        {"c_f4.npy", npy("<f4", false, n, 3, f4(false), cloud), PointFormat::Npy},
        {"c_f4_big_fortran.npy", npy(">f4", true, n, 3, f4(true), cloud), PointFormat::Npy},
        {"c_f8.npy", npy("<f8", false, n, 3, f8(false), cloud), PointFormat::Npy},
        {"c_f8_big.npy", npy(">f8", false, n, 3, f8(true), cloud), PointFormat::Npy},
        {"c_f8_fortran.npy", npy("<f8", true, n, 3, f8(false), cloud), PointFormat::Npy},
        {"c.xyz", text, PointFormat::Text},
        {"c.csv", csv, PointFormat::Text},
        {"leica.txt", leica, PointFormat::Text},
        {"c_ascii.ply", ply_ascii, PointFormat::Ply},
        {"c_le.ply", ply_le, PointFormat::Ply},
        {"c_be.ply", ply_be, PointFormat::Ply},
        // Recognised by content whatever the name says.
        {"npy_named.PTS", npy("<f8", false, n, 3, f8(false), cloud), PointFormat::Npy},
        {"ply_named.csv", ply_le, PointFormat::Ply},
        {"text_named.npy", text, PointFormat::Text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PointCloud got = read_point_cloud(write(c.name, c.bytes));
        EXPECT_EQ(got.format, c.format);
        EXPECT_EQ(got.dims, 3);
        EXPECT_TRUE(same_bits(got.coords, cloud));
        Pts3D s;
        s.load(write(c.name, c.bytes).c_str());
        // A wrong count ends the test here, before memcmp could read past the loaded points.
        ASSERT_EQ(s.points.count, n);
        EXPECT_EQ(std::memcmp(s.points.data, cloud.data(), cloud.size() * 4), 0);
    }

    // Integer PLY and .npy coordinates become floats as a C cast makes them.
    std::string ints = ply_head("binary_little_endian", "property int x\nproperty ushort y\nproperty char z\n", "");
    ints.replace(ints.find("element vertex " + std::to_string(n)),
                 std::string("element vertex " + std::to_string(n)).size(), "element vertex 1");
    // 16777217 is 2^24 + 1, which a float cannot hold, and rounds to 16777216. 65535 would come
    // out as -1 if read as signed, and 0xfe as 254 instead of -2 if read as unsigned.
    ints += raw(std::int32_t{16777217}, false) + raw(std::uint16_t{65535}, false) + "\xfe";
    // The one declared face, with a list of length 0; the explicit length keeps the NUL byte in
    // the string.
    ints += std::string("\0", 1);
    const PointCloud ic = read_point_cloud(write("ints.ply", ints));
    EXPECT_EQ(ic.coords, (std::vector<float>{16777216.f, 65535.f, -2.f}));
}

TEST_F(PointCloudFiles, TwoDimensionalCloudsAndColumns) {
    const std::vector<float> xy = {0.5f, -1.f, 2.f, 3.25f, -7.f, 1e-3f};
    const std::string two =
        write("two.npy", npy(
                             "<f8", true, 3, 2, [](float f) { return raw(static_cast<double>(f), false); }, xy));
    const PointCloud c2 = read_point_cloud(two);
    EXPECT_EQ(c2.dims, 2);
    EXPECT_TRUE(same_bits(select_point_columns(c2, 2, "", two), xy));
    // A 2D cloud for a 3D reader says so, and leaves the set alone.
    Pts3D s;
    try {
        s.load(two.c_str());
        ADD_FAILURE() << "a 2D cloud was read as 3D";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("2D points"), std::string::npos) << e.what();
    }
    // Capacity 0 shows that the refusal came before the set took memory for points.
    EXPECT_EQ(s.points.capacity, 0);

    const std::string three = write("three.csv", "x,y,z\n1,2,3\n4,5,6\n");
    const PointCloud c3 = read_point_cloud(three);
    try {
        select_point_columns(c3, 2, "", three);
        ADD_FAILURE() << "a 3D cloud was taken as 2D without --columns";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("--columns x,y"), std::string::npos) << e.what();
    }
    EXPECT_EQ(select_point_columns(c3, 2, "x,y", three), (std::vector<float>{1, 2, 4, 5}));
    // Columns come out in the order asked for: point (1, 2, 3) gives 3, 1.
    EXPECT_EQ(select_point_columns(c3, 2, "z,x", three), (std::vector<float>{3, 1, 6, 4}));
    EXPECT_THROW(select_point_columns(c2, 2, "x,z", two), FileError);
    // Two-column text is a 2D cloud, and so is a PLY without z.
    EXPECT_EQ(read_point_cloud(write("t.xy", "1 2\n3 4\n")).dims, 2);
    EXPECT_EQ(read_point_cloud(write("t.ply",
                                     "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                                     "property float y\nend_header\n1 2\n"))
                  .coords,
              (std::vector<float>{1, 2}));
}

TEST_F(PointCloudFiles, WrongAndBrokenFilesNameWhatTheyAre) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0');
    // Three vertices of 12 bytes need 36 bytes of data. cut.ply supplies 20; inf.ply supplies 12 +
    // 4 + 20 = 36, so its length is right and the infinite x of its second point is what gets
    // refused.
    const std::string ply3 =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nend_header\n";
    // Text lines are counted from 1 with the header included, points from 0. 1e39 overflows a
    // float to infinity and so fails the same check as nan. garbage.dat and short.pts hold the
    // same six bytes: only the .pts name makes the first four a point count, 5, and the two bytes
    // left are less than one point. complex.npy writes two floats per value, so its size fits and
    // its type is what gets refused.
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"cloud.pts", png, "looks like a PNG picture"},
        {"cloud.npz", "PK\x03\x04 zipped arrays", "NumPy .npz archive"},
        {"cloud.vti", "<?xml version=\"1.0\"?>\n<VTKFile type=\"ImageData\">", "a VTK XML file"},
        {"cloud.fun", std::string("\x08sin(x*y)"), "function file"},
        {"cloud.obj", "# exported\nv 1 2 3\nv 4 5 6\nf 1 2 3\n", "Wavefront OBJ"},
        {"cloud.pcd", "# .PCD v0.7\nVERSION 0.7\nFIELDS x y z\nDATA ascii\n", "PCD file"},
        {"cloud.xyz.gz", "\x1f\x8b\x08 compressed", "gzip"},
        {"empty.xyz", "", "the file is empty"},
        {"cut.ply", ply3 + std::string(20, '\0'), "shorter than its 3 vertices"},
        {"noend.ply", "ply\nformat ascii 1.0\nelement vertex 1\n", "no end_header"},
        {"noxy.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float u\nend_header\n1\n", "no x and y"},
        {"asciicut.ply",
         "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nend_header\n1 2 3\n",
         "ends before"},
        {"wide.npy",
         npy(
             "<f4", false, 3, 4, [](float f) { return raw(f, false); }, std::vector<float>(12, 1.f)),
         "expected an (N, 2) or (N, 3) array"},
        {"rows.npy",
         npy(
             "<f4", false, 3, 5, [](float f) { return raw(f, false); }, std::vector<float>(15, 1.f)),
         "got shape (3, 5)"},
        {"complex.npy", npy("<c8", false, 1, 3, [](float f) { return raw(f, false) + raw(f, false); }, {1, 2, 3}),
         "holds '<c8'"},
        {"short.npy",
         npy(
             "<f8", false, 4, 3, [](float f) { return raw(static_cast<double>(f), false); },
             std::vector<float>(12, 1.f))
             .substr(0, 64 + 8 * 11),
         "shorter than its shape"},
        {"bad.csv", "x,y,z\n1,2,3\n4,five,6\n", "line 3: 'five' is not a number"},
        {"holes.csv", "1,,2\n", "line 1: an empty field"},
        {"narrow.xyz", "1 2 3\n4 5\n", "line 2: expected at least 3 numbers, got 2"},
        {"nan.xyz", "1 2 3\nnan 0 0\n", "point 1 has a coordinate that is not a finite number"},
        {"huge.csv", "1e39,0,0\n", "point 0 has a coordinate that is not a finite number"},
        {"inf.ply",
         ply3 + raw(0.f, false) + raw(0.f, false) + raw(0.f, false) + raw(INFINITY, false) + std::string(20, '\0'),
         "point 1 has a coordinate"},
        {"garbage.dat", std::string("\x05\x00\x00\x00\x01\x02", 6), "not a point cloud in a format read here"},
        {"short.pts", std::string("\x05\x00\x00\x00\x01\x02", 6), "the file holds 0 of 5 points"},
        {"header_only.csv", "x,y,z\n", "holds no points"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = write(c.name, c.bytes);
        try {
            read_point_cloud(p);
            ADD_FAILURE() << "accepted";
        } catch (const FileError& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
            // rfind from position 0 can match only at the start, so the message must begin with
            // the path.
            EXPECT_EQ(m.rfind(p, 0), 0u) << "the message names the file: " << m;
        }
    }
    EXPECT_THROW(read_point_cloud((dir / "missing.ply").string()), FileError);
    // On Linux a directory can be opened for reading and only the read fails, so it is a different
    // case from the missing file.
    EXPECT_THROW(read_point_cloud(dir.string()), FileError);
}
