// Checks made at the edge of every operation that builds a grid: node counts, finite
// interval ends and spacings, and the memory the operation will need against what the
// process can still get. Each failure is a MeshError whose message names the axis or the
// size at fault, raised before anything is allocated.
#pragma once

#include "model/mesh.h"

#include <cstdint>
#include <string>

namespace lumenfold {

// Node counts: "each mesh axis needs at least 2 nodes" (min_nodes 2) or
// "each mesh axis needs at least 1 node"; non-finite ends or spacings:
// "the x interval must have finite ends" / "the x spacing is not finite".
// Two equal ends give a zero spacing, which is allowed only for single-node axes.
void check_mesh(const Mesh1D& m, int min_nodes);
void check_mesh(const Mesh2D& m, int min_nodes);
void check_mesh(const Mesh3D& m, int min_nodes);

// The level-set numerics refuse a reversed axis (the band limit, the flood threshold and
// the time step would be negative): MeshError "<what>: the x interval runs backwards
// (1 to -1): give its ends in increasing order".
void check_increasing(const Mesh2D& m, const char* what);
void check_increasing(const Mesh3D& m, const char* what);

// Bytes this process can still allocate: the smaller of the system's available memory
// (MemAvailable) and the address-space limit less what is mapped now.
std::uint64_t available_memory_bytes();

// Throws MeshError "<what> needs N MiB but only M MiB are available" when `bytes` exceeds
// the available memory.
void check_memory(std::uint64_t bytes, const std::string& what);

// Bytes of a padded float array of the mesh, with its ghost cells.
std::uint64_t padded_bytes(const Mesh2D& m);
std::uint64_t padded_bytes(const Mesh3D& m);
// Node count of a mesh as a 64-bit number.
std::uint64_t node_count(const Mesh3D& m);

}  // namespace lumenfold
