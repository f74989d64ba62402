// The topology of a 3D function's zero set as marching cubes triangulates it over every
// cell of the grid, with each vertex named by the grid edge it lies on, so that welding is
// exact: the face count, the edges used by one face only (holes in the surface), the
// number of connected pieces, and the nodes next to the zero set (for distance checks).
#pragma once

#include "model/signals.h"
#include "scene/marching_cubes.h"

#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace lumenfold::test3d {

struct ZeroSurface {
    long faces = 0;
    long boundary_edges = 0;  // mesh edges used by exactly one face
    long pieces = 0;          // connected components of the faces through shared edges
};

inline ZeroSurface zero_surface(const Ftn3D& f) {
    const int nx = f.mesh.nx, ny = f.mesh.ny, nz = f.mesh.nz;
    // Grid edge e of node (i, j, k) along axis a: ((i*ny + j)*nz + k)*3 + a.
    auto node = [&](int i, int j, int k) { return (static_cast<std::int64_t>(i) * ny + j) * nz + k; };
    static constexpr int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    std::vector<std::int64_t> tri;  // vertex ids, three per face
    const auto& table = mc_triangle_table();
    for (int i = 0; i + 1 < nx; ++i)
        for (int j = 0; j + 1 < ny; ++j)
            for (int k = 0; k + 1 < nz; ++k) {
                float val[8];
                for (int c = 0; c < 8; ++c) val[c] = f.values.at(i + corner[c][0], j + corner[c][1], k + corner[c][2]);
                const int index = CellIndex(val, 0.0f);
                const int* row = table[index];
                for (int t = 0; row[t] != -1; ++t) {
                    const int e = row[t];
                    const int* a = corner[mc_detail::kEdgeCorners[e][0]];
                    const int* b = corner[mc_detail::kEdgeCorners[e][1]];
                    const int lo[3] = {std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2])};
                    const int axis = a[0] != b[0] ? 0 : a[1] != b[1] ? 1 : 2;
                    tri.push_back(node(i + lo[0], j + lo[1], k + lo[2]) * 3 + axis);
                }
            }
    ZeroSurface s;
    s.faces = static_cast<long>(tri.size() / 3);
    std::vector<long> parent(static_cast<std::size_t>(s.faces));
    std::iota(parent.begin(), parent.end(), 0L);
    auto find = [&](long x) {
        while (parent[static_cast<std::size_t>(x)] != x)
            x = parent[static_cast<std::size_t>(x)] =
                parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
        return x;
    };
    struct Use {
        long count = 0, face = -1;
    };
    // Undirected mesh edge (vertex ids below 2^32 on every grid the tests use) -> its uses.
    std::unordered_map<std::uint64_t, Use> edges;
    edges.reserve(tri.size() * 2);
    for (long t = 0; t < s.faces; ++t)
        for (int e = 0; e < 3; ++e) {
            std::uint64_t a = static_cast<std::uint64_t>(tri[static_cast<std::size_t>(3 * t + e)]);
            std::uint64_t b = static_cast<std::uint64_t>(tri[static_cast<std::size_t>(3 * t + (e + 1) % 3)]);
            if (a > b) std::swap(a, b);
            Use& u = edges[(a << 32) | b];
            ++u.count;
            if (u.face >= 0) parent[static_cast<std::size_t>(find(t))] = find(u.face);
            u.face = t;
        }
    for (const auto& [key, u] : edges)
        if (u.count == 1) ++s.boundary_edges;
    for (long t = 0; t < s.faces; ++t)
        if (find(t) == t) ++s.pieces;
    return s;
}

}  // namespace lumenfold::test3d
