// The grids the 3D level-set numerics accept: at least two nodes per axis with finite,
// non-zero spacings (the marches divide by them), at most 65536 nodes per axis (the
// heap entries hold 16-bit node indices), node counts that fit the 32-bit indices, and
// working memory the process can still get. Every check throws MeshError before any
// grid is touched.
#pragma once

#include "model/mesh.h"
#include "model/signals.h"

#include <cstdint>

namespace lumenfold {

// The largest node count per axis a 3D heap entry can address.
constexpr int max_nodes_per_axis_3d = 65536;

// check_mesh(m, 2), increasing intervals (a reversed axis would make the band limit, the
// flood threshold and the time step negative), the per-axis limit and a total of at most
// 2^31 - 1 nodes; `what`
// names the operation in the messages ("the 3D distance function: ...").
void check_level_set_mesh(const Mesh3D& m, const char* what);

// Like check_level_set_mesh, but a single node per axis is allowed (no spacing is used).
void check_level_set_grid(int nx, int ny, int nz, const char* what);

// check_level_set_mesh of the function's mesh, and MeshError "<what>: the function's values
// do not match its mesh" when they differ.
void check_level_set_function(const Ftn3D& f, const char* what);

// check_memory with `bytes_per_node` per node plus `padded_arrays` padded float arrays.
void check_level_set_memory(const Mesh3D& m, std::uint64_t bytes_per_node, int padded_arrays, const char* what);

}  // namespace lumenfold
