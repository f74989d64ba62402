#include "levelset2d/grid_checks.h"

#include "model/errors.h"
#include "model/mesh_guard.h"

#include <string>

namespace lumenfold::levelset2d_detail {

void check_grid(const Mesh2D& m, const char* what) {
    check_mesh(m, 2);
    // A reversed axis makes the flood's threshold and the time step negative: the flood
    // would stop at once and Evolve would run backwards, so such a mesh is refused.
    check_increasing(m, what);
    std::int64_t nodes = std::int64_t(m.nx) * m.ny;
    if (nodes > max_nodes)
        throw MeshError(std::string(what) + ": the mesh has " + std::to_string(nodes) + " nodes, more than the " +
                        std::to_string(max_nodes) + " supported");
}

void check_function(const Ftn2D& f, const char* what) {
    check_grid(f.mesh, what);
    if (f.values.nx != f.mesh.nx || f.values.ny != f.mesh.ny || !f.values.data)
        throw MeshError(std::string(what) + ": the values hold " + std::to_string(f.values.nx) + " x " +
                        std::to_string(f.values.ny) + " nodes but the mesh has " + std::to_string(f.mesh.nx) + " x " +
                        std::to_string(f.mesh.ny));
}

void check_bytes(std::uint64_t bytes, const char* what) { check_memory(bytes, what); }

}  // namespace lumenfold::levelset2d_detail
