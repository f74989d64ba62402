/*
 * Turns triangle soup, three consecutive positions per triangle, into an indexed mesh, and stores
 * such meshes as binary little-endian PLY. Both welders walk the corners in input order and give a
 * corner either the index of an earlier matching vertex or the next free one, so vertices are
 * numbered by first appearance. The writer and the reader share one body layout: 12 or 24 bytes
 * per vertex, then 13 bytes per face, so a change to either has to be made in both.
 */
#include "io/ply.h"

#include "model/errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_map>

namespace lumenfold {

namespace {

// Coordinates are compared by bit pattern, so a NaN equals a NaN with the same bits, which a float
// comparison would deny; the hash map needs a key that equals itself.
std::uint32_t float_bits(float f) {
    if (f == 0.0f) f = 0.0f;  // one key for 0 and -0
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Holds either three float bit patterns, for exact matches, or three bucket numbers cut to 32
// bits, for the neighbourhood search in weld_close.
struct PositionKey {
    std::uint32_t x, y, z;
    bool operator==(const PositionKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct PositionHash {
    // Each coordinate is mixed into the running hash, so the order of x, y and z matters. The last
    // shift folds high bits into the low ones.
    std::size_t operator()(const PositionKey& k) const {
        std::uint64_t h = k.x * 0x9E3779B97F4A7C15ull;
        h ^= (k.y + 0x7F4A7C15ull + (h << 6) + (h >> 2)) * 0xC2B2AE3D27D4EB4Full;
        h ^= (k.z + 0x165667B1ull + (h << 6) + (h >> 2)) * 0x94D049BB133111EBull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

// Emits the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put_u32(std::string& out, std::uint32_t u) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((u >> (8 * b)) & 0xFF));
}
void put_f32(std::string& out, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    put_u32(out, u);
}
// Each byte is widened before its shift, since a byte of 128 or more shifted by 24 would not fit a
// signed int.
std::uint32_t get_u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
float get_f32(const unsigned char* p) {
    std::uint32_t u = get_u32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

}  // namespace

TriangleMesh weld_exact(const std::vector<Vec3>& positions, const std::vector<Vec3>& normals) {
    TriangleMesh mesh;
    // Normals are used only when there is one per position; otherwise the mesh's normals stay
    // empty. A merged vertex keeps the normal of its first corner.
    const bool with_normals = normals.size() == positions.size();
    std::unordered_map<PositionKey, std::int32_t, PositionHash> index;
    index.reserve(positions.size() / 2 + 1);
    mesh.faces.reserve(positions.size() / 3);
    // One or two positions left over at the end are ignored: with 7 positions the loop runs for t
    // = 0 and 3.
    for (std::size_t t = 0; t + 2 < positions.size(); t += 3) {
        std::array<std::int32_t, 3> face{};
        for (int c = 0; c < 3; ++c) {
            const Vec3& p = positions[t + c];
            PositionKey key{float_bits(p.x), float_bits(p.y), float_bits(p.z)};
            // The next free index is stored only if the key is new; otherwise the entry keeps the
            // index of the earlier vertex.
            auto [it, fresh] = index.try_emplace(key, static_cast<std::int32_t>(mesh.vertices.size()));
            if (fresh) {
                mesh.vertices.push_back(p);
                if (with_normals) mesh.normals.push_back(normals[t + c]);
            }
            face[c] = it->second;
        }
        // A triangle whose corners were welded together is kept, so face n still belongs to input
        // triangle n.
        mesh.faces.push_back(face);
    }
    return mesh;
}

TriangleMesh weld_close(const std::vector<Vec3>& positions, const std::vector<Vec3>& normals, float tolerance) {
    // The negated test also sends a NaN tolerance to the exact weld.
    if (!(tolerance > 0) || !std::isfinite(tolerance)) return weld_exact(positions, normals);
    TriangleMesh mesh;
    const bool with_normals = normals.size() == positions.size();
    // Exact matches first (the common case), then the 27 buckets of side `tolerance`
    // around the point: a vertex within tolerance lies in one of them.
    std::unordered_map<PositionKey, std::int32_t, PositionHash> exact;
    std::unordered_map<PositionKey, std::vector<std::int32_t>, PositionHash> buckets;
    exact.reserve(positions.size() / 2 + 1);
    buckets.reserve(positions.size() / 2 + 1);
    const double cell = tolerance;
    // Non-finite coordinates (a NaN function value) share one bucket instead of converting
    // a NaN to an integer.
    auto bucket_of = [&](float c) {
        // For a tolerance of 0.5, 1.2 falls in bucket 2 and -0.1 in bucket -1. The bound stays
        // below the 64-bit limit, so the cast and the later steps of one bucket cannot overflow.
        const double q = std::floor(static_cast<double>(c) / cell);
        return std::fabs(q) < 9.0e18 ? static_cast<std::int64_t>(q) : std::int64_t{0};
    };
    auto key_of = [](std::int64_t a, std::int64_t b, std::int64_t c) {
        // Distant buckets may share a key after the cut to 32 bits. That costs extra comparisons
        // but no wrong merge, because the distance test below decides.
        return PositionKey{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(c)};
    };
    mesh.faces.reserve(positions.size() / 3);
    for (std::size_t t = 0; t + 2 < positions.size(); t += 3) {
        std::array<std::int32_t, 3> face{};
        for (int c = 0; c < 3; ++c) {
            const Vec3& p = positions[t + c];
            PositionKey bits{float_bits(p.x), float_bits(p.y), float_bits(p.z)};
            auto hit = exact.find(bits);
            if (hit != exact.end()) {
                face[c] = hit->second;
                continue;
            }
            const std::int64_t bx = bucket_of(p.x), by = bucket_of(p.y), bz = bucket_of(p.z);
            std::int32_t found = -1;
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dz = -1; dz <= 1; ++dz) {
                        auto b = buckets.find(key_of(bx + dx, by + dy, bz + dz));
                        if (b == buckets.end()) continue;
                        for (std::int32_t v : b->second) {
                            const Vec3& q = mesh.vertices[static_cast<std::size_t>(v)];
                            // The tolerance applies to each axis separately. The lowest matching
                            // index wins, so the result does not depend on the order in which
                            // buckets are visited. A NaN fails these tests and can match only by
                            // its bits.
                            if (std::fabs(q.x - p.x) <= tolerance && std::fabs(q.y - p.y) <= tolerance &&
                                std::fabs(q.z - p.z) <= tolerance && (found < 0 || v < found))
                                found = v;
                        }
                    }
            if (found < 0) {
                found = static_cast<std::int32_t>(mesh.vertices.size());
                mesh.vertices.push_back(p);
                if (with_normals) mesh.normals.push_back(normals[t + c]);
                // Only new vertices enter the buckets, so corners are measured against stored
                // vertices and not against corners merged into them.
                buckets[key_of(bx, by, bz)].push_back(found);
            }
            // A merged position is remembered too, so its next exact repeat skips the search of 27
            // buckets.
            exact.emplace(bits, found);
            face[c] = found;
        }
        mesh.faces.push_back(face);
    }
    return mesh;
}

// Eight float epsilons of the largest finite coordinate size: about 9.5e-5 when that is 100. Empty
// or all-zero input gives 0, which makes weld_close weld exactly.
float weld_tolerance(const std::vector<Vec3>& positions) {
    float largest = 0;
    for (const Vec3& p : positions) {
        float m = std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z)));
        if (m > largest && std::isfinite(m)) largest = m;
    }
    return largest * 8.0f * std::numeric_limits<float>::epsilon();
}

void write_ply(const std::string& path, const TriangleMesh& mesh) {
    if (mesh.vertices.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw FileError(path + ": the mesh has too many vertices for a PLY index");
    // Normals that do not match the vertices in number are left out of the file.
    const bool with_normals = !mesh.normals.empty() && mesh.normals.size() == mesh.vertices.size();
    std::string out;
    out += "ply\nformat binary_little_endian 1.0\ncomment Lumenfold isosurface, mesh coordinates\n";
    out += "element vertex " + std::to_string(mesh.vertices.size()) + "\n";
    out += "property float x\nproperty float y\nproperty float z\n";
    if (with_normals) out += "property float nx\nproperty float ny\nproperty float nz\n";
    out += "element face " + std::to_string(mesh.faces.size()) + "\n";
    out += "property list uchar int vertex_indices\nend_header\n";
    // A face takes 13 bytes: a count byte and three 4-byte indices. Four vertices without normals
    // and two faces need 48 + 26 = 74 bytes.
    out.reserve(out.size() + mesh.vertices.size() * (with_normals ? 24 : 12) + mesh.faces.size() * 13);
    for (std::size_t n = 0; n < mesh.vertices.size(); ++n) {
        const Vec3& p = mesh.vertices[n];
        put_f32(out, p.x);
        put_f32(out, p.y);
        put_f32(out, p.z);
        if (with_normals) {
            const Vec3& q = mesh.normals[n];
            put_f32(out, q.x);
            put_f32(out, q.y);
            put_f32(out, q.z);
        }
    }
    for (const auto& f : mesh.faces) {
        out.push_back(3);
        for (std::int32_t v : f) put_u32(out, static_cast<std::uint32_t>(v));
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw FileError(path + ": cannot create the file");
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Closing flushes the buffered data, so the check has to follow it to catch a late write
    // error.
    file.close();
    if (!file) throw FileError(path + ": cannot write the file");
}

TriangleMesh read_ply(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw FileError(path + ": cannot open the file");
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string end_marker = "end_header\n";
    std::size_t header_end = bytes.find(end_marker);
    if (bytes.compare(0, 4, "ply\n") != 0 || header_end == std::string::npos)
        throw FileError(path + ": not a PLY file");
    std::istringstream header(bytes.substr(0, header_end));
    std::string line;
    // -1 marks an element the header has not declared; the layout check after the loop rejects it.
    long long nv = -1, nf = -1;
    int vertex_floats = 0;
    bool in_vertex = false, format_ok = false, list_ok = false;
    while (std::getline(header, line)) {
        std::istringstream words(line);
        std::string w;
        words >> w;
        if (w == "format") {
            std::string kind, version;
            words >> kind >> version;
            format_ok = kind == "binary_little_endian";
        } else if (w == "element") {
            std::string name;
            long long count = -1;
            words >> name >> count;
            // The property lines that follow belong to this element, until the next element line.
            in_vertex = name == "vertex";
            if (in_vertex) nv = count;
            else if (name == "face") nf = count;
            else throw FileError(path + ": unexpected element " + name);
        } else if (w == "property") {
            std::string type;
            words >> type;
            if (in_vertex) {
                if (type != "float") throw FileError(path + ": vertex properties must be float");
                ++vertex_floats;
            } else {
                std::string count_type, index_type;
                words >> count_type >> index_type;
                list_ok = type == "list" && count_type == "uchar" && index_type == "int";
            }
        }
    }
    if (!format_ok || nv < 0 || nf < 0 || !list_ok || (vertex_floats != 3 && vertex_floats != 6))
        throw FileError(path + ": unsupported PLY layout");
    const std::size_t body = header_end + end_marker.size();
    const std::size_t need = static_cast<std::size_t>(nv) * vertex_floats * 4 + static_cast<std::size_t>(nf) * 13;
    // Checked before any data is read, as the loops below do not test for the end of the buffer.
    // Bytes after the last face are ignored.
    if (bytes.size() - body < need) throw FileError(path + ": the file ends before its data");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + body;
    TriangleMesh mesh;
    for (long long n = 0; n < nv; ++n) {
        mesh.vertices.push_back(Vec3{get_f32(p), get_f32(p + 4), get_f32(p + 8)});
        // Floats are taken by position: the first three are the vertex, the next three its normal.
        if (vertex_floats == 6) mesh.normals.push_back(Vec3{get_f32(p + 12), get_f32(p + 16), get_f32(p + 20)});
        p += vertex_floats * 4;
    }
    for (long long n = 0; n < nf; ++n) {
        // The fixed step of 13 bytes holds only for a count of 3, so the count is checked before
        // the indices are read.
        if (p[0] != 3) throw FileError(path + ": a face is not a triangle");
        std::array<std::int32_t, 3> f{};
        for (int c = 0; c < 3; ++c) {
            f[c] = static_cast<std::int32_t>(get_u32(p + 1 + 4 * c));
            // An index of 2^31 or more turns negative in the cast and is caught by the first test.
            if (f[c] < 0 || f[c] >= nv) throw FileError(path + ": a face names a missing vertex");
        }
        mesh.faces.push_back(f);
        p += 13;
    }
    return mesh;
}

}  // namespace lumenfold
