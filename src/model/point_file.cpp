/*
 * Translates between a Vec3 array and its on-disk bytes, building and splitting each 32-bit word
 * with shifts so the host's byte order does not matter. Reading checks the path, the size and the
 * count in turn, loads all points into a temporary buffer, and only then fills the caller's array.
 * Writing assembles the whole image in memory and hands it to the stream in one call.
 */
#include "model/point_file.h"

#include "model/errors.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace lumenfold {

namespace {
std::int32_t le_i32(const unsigned char* b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                     static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}
// The bits are copied with memcpy because reading them through a cast pointer would break the
// aliasing rules. Bytes 00 00 80 3F become 0x3F800000, which is 1.0f.
float le_f32(const unsigned char* b) {
    std::uint32_t u = static_cast<std::uint32_t>(le_i32(b));
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
void put_le32(std::vector<unsigned char>& out, std::uint32_t u) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<unsigned char>(u >> s));
}
}  // namespace

void read_point_file(const std::string& path, Vec3Array& out) {
    // Only a regular file is read: a FIFO would block the open, a device never end.
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw FileError(path + (S_ISDIR(st.st_mode) ? ": is a folder, not a file" : ": is not a regular file"));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileError(path + ": cannot open the file");
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // tellg reports failure as -1, so this test must precede the next one, which would call the
    // file too short.
    if (size < 0) throw FileError(path + ": cannot read the file");
    if (size < 4) throw FileError(path + ": the file is too short to hold a point count");
    unsigned char head[4];
    if (!in.read(reinterpret_cast<char*>(head), 4)) throw FileError(path + ": cannot read the point count");
    std::int32_t n = le_i32(head);
    if (n < 0) throw FileError(path + ": negative point count " + std::to_string(n));
    // Whole points after the four count bytes: a 30-byte file gives 26 / 12 = 2, so a count of 3
    // is refused.
    long long held = (static_cast<long long>(size) - 4) / 12;
    if (held < n)
        throw FileError(path + ": the file holds " + std::to_string(held) + " of " + std::to_string(n) + " points");

    std::vector<unsigned char> bytes(static_cast<std::size_t>(n) * 12);
    if (n > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw FileError(path + ": cannot read the points");
    out.allocate(n);
    for (int p = 0; p < n; ++p) {
        const unsigned char* b = bytes.data() + static_cast<std::size_t>(p) * 12;
        Vec3 v{le_f32(b), le_f32(b + 4), le_f32(b + 8)};
        out.push_back(v);
    }
}

void write_point_file(const std::string& path, const Vec3* points, int count) {
    std::vector<unsigned char> bytes;
    bytes.reserve(4 + static_cast<std::size_t>(count > 0 ? count : 0) * 12);
    put_le32(bytes, static_cast<std::uint32_t>(count));
    for (int p = 0; p < count; ++p)
        for (float f : {points[p].x, points[p].y, points[p].z}) {
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            put_le32(bytes, u);
        }
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    if (!o) throw FileError(path + ": cannot create the file");
    o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes buffered bytes, so a full disk may show only now; the stream is therefore
    // tested after it.
    o.close();
    if (!o) throw FileError(path + ": cannot write the file");
}

}  // namespace lumenfold
