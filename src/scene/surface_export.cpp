#include "scene/surface_export.h"

#include "io/ply.h"
#include "scene/marching_cubes.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace lumenfold {

namespace {

// Corner c of a cell lies at the lowest node plus these offsets (the polygoniser's numbering).
constexpr int kCornerOffset[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

bool in_band(std::uint8_t tag) { return static_cast<std::int8_t>(tag) > 0; }

// The zero level of `f` over the chosen cells as an indexed mesh. Every grid edge's vertex
// is computed once, from its lower node to its upper one, with the polygoniser's snapping:
// a node within 0.00001 of zero is the vertex itself, and all the vertices snapped to one
// node are one vertex. The triangles a snapping collapses (two corners on one vertex) are
// dropped, and the rest are wound counter-clockwise seen from the positive side. Vertex
// normals are the area-weighted face normals, so they point toward positive values too.
// `band`: when given, only cells whose eight corners are band nodes; cells with a
// non-finite corner are skipped either way. `interrupter` (when given) is asked every 16
// rows of cells; Cancelled when it says stop.
TriangleMesh contour_zero_level(const Ftn3D& f, const ByteArray3D* band, Interrupter* interrupter) {
    TriangleMesh mesh;
    const PaddedArray3D& v = f.values;
    const Mesh3D& m = f.mesh;
    const int nx = v.nx, ny = v.ny, nz = v.nz;
    if (nx < 2 || ny < 2 || nz < 2 || !v.data) return mesh;
    if (band && (!band->data || band->nx != nx || band->ny != ny || band->nz != nz)) return mesh;

    const mc_detail::Tables& tables = mc_detail::tables();
    // Keys: 4 n + axis for the vertex on the edge from node n along axis 0, 1 or 2; 4 n + 3 for
    // node n itself. n = (i ny + j) nz + k.
    std::unordered_map<std::int64_t, std::int32_t> ids;
    std::vector<Vec3> positions;
    auto vertex_for = [&](std::int64_t key, const Vec3& p) {
        auto [hit, fresh] = ids.try_emplace(key, static_cast<std::int32_t>(positions.size()));
        if (fresh) positions.push_back(p);
        return hit->second;
    };
    auto node_key = [&](int i, int j, int k) {
        return (static_cast<std::int64_t>(i) * ny + j) * static_cast<std::int64_t>(nz) + k;
    };

    for (int i = 0; i + 1 < nx; ++i)
        for (int j = 0; j + 1 < ny; ++j) {
            if ((j & 15) == 0 && interrupter && interrupter->wasInterrupted(i * 100 / (nx - 1))) throw Cancelled();
            for (int k = 0; k + 1 < nz; ++k) {
                float val[8];
                bool usable = true;
                for (int c = 0; c < 8 && usable; ++c) {
                    const int a = i + kCornerOffset[c][0], b = j + kCornerOffset[c][1], d = k + kCornerOffset[c][2];
                    val[c] = v.at(a, b, d);
                    usable = std::isfinite(val[c]) && (!band || in_band(band->at(a, b, d)));
                }
                if (!usable) continue;
                const int index = CellIndex(val, 0.0f);
                if (index == 0 || index == 255) continue;
                const int mask = tables.edge[index];
                std::int32_t vertex[12];
                for (int e = 0; e < 12; ++e) {
                    if (!(mask & (1 << e))) continue;
                    int lo = mc_detail::kEdgeCorners[e][0], hi = mc_detail::kEdgeCorners[e][1];
                    int axis = 0;
                    while (kCornerOffset[lo][axis] == kCornerOffset[hi][axis]) ++axis;
                    if (kCornerOffset[lo][axis] > kCornerOffset[hi][axis]) std::swap(lo, hi);
                    const int li = i + kCornerOffset[lo][0], lj = j + kCornerOffset[lo][1],
                              lk = k + kCornerOffset[lo][2];
                    const int hi_i = i + kCornerOffset[hi][0], hj = j + kCornerOffset[hi][1],
                              hk = k + kCornerOffset[hi][2];
                    const Vec3 p{m.coord_x(li), m.coord_y(lj), m.coord_z(lk)};
                    const Vec3 q{m.coord_x(hi_i), m.coord_y(hj), m.coord_z(hk)};
                    const float vp = val[lo], vq = val[hi];
                    if (std::fabs(0.0 - vp) < 0.00001 || std::fabs(vp - vq) < 0.00001)
                        vertex[e] = vertex_for(4 * node_key(li, lj, lk) + 3, p);
                    else if (std::fabs(0.0 - vq) < 0.00001) vertex[e] = vertex_for(4 * node_key(hi_i, hj, hk) + 3, q);
                    else vertex[e] = vertex_for(4 * node_key(li, lj, lk) + axis, EdgeIntersection(0.0f, p, q, vp, vq));
                }
                const int* row = tables.tri[index];
                for (int t = 0; row[3 * t] != -1; ++t) {
                    // The table's triangles face the values below zero; turn them round.
                    const std::array<std::int32_t, 3> face{vertex[row[3 * t]], vertex[row[3 * t + 2]],
                                                           vertex[row[3 * t + 1]]};
                    if (face[0] == face[1] || face[1] == face[2] || face[0] == face[2]) continue;
                    mesh.faces.push_back(face);
                }
            }
        }

    // Keep the vertices the faces use, in order of first use, with their normals.
    std::vector<std::int32_t> renumber(positions.size(), -1);
    std::vector<std::array<double, 3>> normal_sum;
    for (auto& face : mesh.faces) {
        const Vec3 &a = positions[static_cast<std::size_t>(face[0])], &b = positions[static_cast<std::size_t>(face[1])],
                   &c = positions[static_cast<std::size_t>(face[2])];
        const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
        const double wx = double(c.x) - a.x, wy = double(c.y) - a.y, wz = double(c.z) - a.z;
        const std::array<double, 3> n{uy * wz - uz * wy, uz * wx - ux * wz, ux * wy - uy * wx};
        for (std::int32_t& id : face) {
            std::int32_t& to = renumber[static_cast<std::size_t>(id)];
            if (to < 0) {
                to = static_cast<std::int32_t>(mesh.vertices.size());
                mesh.vertices.push_back(positions[static_cast<std::size_t>(id)]);
                normal_sum.push_back({0, 0, 0});
            }
            id = to;
            for (int d = 0; d < 3; ++d) normal_sum[static_cast<std::size_t>(id)][d] += n[d];
        }
    }
    mesh.normals.reserve(normal_sum.size());
    for (const auto& n : normal_sum) {
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        mesh.normals.push_back(len > 0 ? Vec3{static_cast<float>(n[0] / len), static_cast<float>(n[1] / len),
                                              static_cast<float>(n[2] / len)}
                                       : Vec3{0.0f, 0.0f, 0.0f});
    }
    return mesh;
}

// Fast Tagging gives every node a signed value (far nodes the band limit with the side's
// sign), and Evolve and Reinitialize keep it so.
bool is_signed(const Ftn3DLocal& f) {
    const ByteArray3D& t = f.tags;
    if (!t.data) return false;
    const std::size_t n =
        static_cast<std::size_t>(t.nx) * static_cast<std::size_t>(t.ny) * static_cast<std::size_t>(t.nz);
    for (std::size_t s = 0; s < n; ++s)
        if (t.data[s] == TAG_OUTSIDE || t.data[s] == TAG_INSIDE) return true;
    return false;
}

}  // namespace

TriangleMesh zero_level_mesh(const Ftn3D& f, Interrupter* interrupter) {
    const InterrupterScope step(interrupter, "isosurface");
    return contour_zero_level(f, nullptr, interrupter);
}

TriangleMesh zero_level_mesh(const Ftn3DLocal& f, Interrupter* interrupter) {
    const InterrupterScope step(interrupter, "isosurface");
    return contour_zero_level(f, is_signed(f) ? nullptr : &f.tags, interrupter);
}

void write_zero_isosurface_ply(const std::string& path, const Ftn3D& f, Interrupter* interrupter) {
    write_ply(path, zero_level_mesh(f, interrupter));
}

void write_band_isosurface_ply(const std::string& path, const Ftn3DLocal& f, Interrupter* interrupter) {
    write_ply(path, zero_level_mesh(f, interrupter));
}

}  // namespace lumenfold
