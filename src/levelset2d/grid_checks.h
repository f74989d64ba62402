// Checks made at the edge of every 2D level-set operation, before anything is computed
// or allocated: at least two nodes and finite, positive spacings on both axes, a node
// count that every index and heap of the operations can hold, and values (or vectors)
// sized like the mesh they claim to sample.
#pragma once

#include "model/mesh.h"
#include "model/signals.h"

#include <cstdint>

namespace lumenfold::levelset2d_detail {

// The most nodes a 2D operation accepts: node indices and heap lengths stay 32-bit.
constexpr std::int64_t max_nodes = std::int64_t(1) << 30;

// MeshError "each mesh axis needs at least 2 nodes", the mesh guard's interval errors,
// "<what>: the x interval runs backwards (1 to -1): give its ends in increasing order",
// or "<what>: the mesh has N nodes, more than the 1073741824 supported".
void check_grid(const Mesh2D& m, const char* what);
// check_grid of the function's mesh, and MeshError "<what>: the values hold A x B nodes
// but the mesh has C x D" when they differ.
void check_function(const Ftn2D& f, const char* what);
// Throws check_memory's MeshError when `bytes` cannot be allocated.
void check_bytes(std::uint64_t bytes, const char* what);

}  // namespace lumenfold::levelset2d_detail
