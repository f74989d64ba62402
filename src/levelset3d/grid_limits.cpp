#include "levelset3d/grid_limits.h"

#include "model/errors.h"
#include "model/mesh_guard.h"

#include <string>

namespace lumenfold {

void check_level_set_grid(int nx, int ny, int nz, const char* what) {
    const int n[3] = {nx, ny, nz};
    const char* axis[3] = {"x", "y", "z"};
    for (int a = 0; a < 3; ++a) {
        if (n[a] < 1) throw MeshError(std::string(what) + ": the " + axis[a] + " axis has no node");
        if (n[a] > max_nodes_per_axis_3d)
            throw MeshError(std::string(what) + ": the " + axis[a] + " axis has " + std::to_string(n[a]) +
                            " nodes, at most 65536 are supported");
    }
    std::uint64_t nodes =
        static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny) * static_cast<std::uint64_t>(nz);
    if (nodes > 2147483647ull)
        throw MeshError(std::string(what) + ": the mesh has " + std::to_string(nodes) +
                        " nodes, at most 2147483647 are supported");
}

void check_level_set_mesh(const Mesh3D& m, const char* what) {
    try {
        check_mesh(m, 2);
    } catch (const MeshError& e) {
        throw MeshError(std::string(what) + ": " + e.what());
    }
    // A reversed axis makes every spacing-derived length negative: the band limit, the
    // flood threshold and the time step. The march would stop at its first node and
    // Evolve would run backwards, so such a mesh is refused.
    check_increasing(m, what);
    check_level_set_grid(m.nx, m.ny, m.nz, what);
}

void check_level_set_function(const Ftn3D& f, const char* what) {
    check_level_set_mesh(f.mesh, what);
    if (f.values.nx != f.mesh.nx || f.values.ny != f.mesh.ny || f.values.nz != f.mesh.nz || !f.values.data)
        throw MeshError(std::string(what) + ": the function's values do not match its mesh");
}

void check_level_set_memory(const Mesh3D& m, std::uint64_t bytes_per_node, int padded_arrays, const char* what) {
    std::uint64_t bytes = node_count(m) * bytes_per_node + padded_bytes(m) * static_cast<std::uint64_t>(padded_arrays);
    check_memory(bytes, what);
}

}  // namespace lumenfold
