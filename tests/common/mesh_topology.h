// What a reader of an exported triangle mesh sees of its shape: edges used by one face
// only (holes), by more than two (non-manifold), directed edges used twice (faces wound
// against their neighbours), faces with a repeated corner or no area, connected pieces,
// and the signed volume (positive when the faces are wound counter-clockwise seen from
// outside).
#pragma once

#include "io/ply.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

namespace lumenfold::testing {

struct MeshTopology {
    long faces = 0;
    long boundary_edges = 0;
    long non_manifold_edges = 0;
    long misoriented_edges = 0;
    long degenerate_faces = 0;
    long pieces = 0;
    double signed_volume = 0;
};

inline MeshTopology mesh_topology(const TriangleMesh& mesh) {
    MeshTopology t;
    t.faces = static_cast<long>(mesh.faces.size());
    std::map<std::pair<int, int>, int> undirected, directed;
    std::vector<int> parent(mesh.vertices.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto up = [&](int v) -> int& { return parent[static_cast<std::size_t>(v)]; };
    auto find = [&](int v) {
        while (up(v) != v) v = up(v) = up(up(v));
        return v;
    };
    for (const auto& f : mesh.faces) {
        const Vec3 &a = mesh.vertices[static_cast<std::size_t>(f[0])],
                   &b = mesh.vertices[static_cast<std::size_t>(f[1])],
                   &c = mesh.vertices[static_cast<std::size_t>(f[2])];
        const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
        const double wx = double(c.x) - a.x, wy = double(c.y) - a.y, wz = double(c.z) - a.z;
        const double nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2] || (nx == 0 && ny == 0 && nz == 0)) ++t.degenerate_faces;
        t.signed_volume += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                            double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
                            double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
                           6.0;
        for (int e = 0; e < 3; ++e) {
            const int p = f[e], q = f[(e + 1) % 3];
            ++directed[{p, q}];
            ++undirected[{std::min(p, q), std::max(p, q)}];
            up(find(p)) = find(q);
        }
    }
    for (const auto& [e, n] : undirected) {
        t.boundary_edges += n == 1;
        t.non_manifold_edges += n > 2;
    }
    for (const auto& [e, n] : directed) t.misoriented_edges += n > 1;
    std::vector<char> used(mesh.vertices.size(), 0), root(mesh.vertices.size(), 0);
    for (const auto& f : mesh.faces)
        for (int v : f) used[static_cast<std::size_t>(v)] = 1;
    for (std::size_t v = 0; v < used.size(); ++v)
        if (used[v] && !root[static_cast<std::size_t>(find(static_cast<int>(v)))]) {
            root[static_cast<std::size_t>(find(static_cast<int>(v)))] = 1;
            ++t.pieces;
        }
    return t;
}

}  // namespace lumenfold::testing
