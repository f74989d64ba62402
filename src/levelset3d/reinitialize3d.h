// Reinitialisation of a 3D level function to a signed distance to its own zero level
// set: the signs are remembered, the zero crossings along grid edges are collected, a
// whole-grid fast march carries the nearest crossing point from node to node (six face
// neighbours, no band limit), and the signs are put back.
//
// Method: the reinitialisation of M. Sussman, P. Smereka and S. Osher, "A level set approach
// for computing solutions to incompressible two-phase flow", J. Comput. Phys. 114 (1994),
// in its aim (a signed distance with the same zero level), reached not by their PDE but by
// Sethian's fast marching (PNAS 93, 1996) from the crossing points.
#pragma once

#include "model/heaps.h"
#include "model/signals.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lumenfold {

// Appends the crossing points of phi to `out`: for every cell (x outermost, z innermost)
// its twelve edges in a fixed order (four along x, four along y, four along z); an edge
// from value a to b crosses when a*b < 0, at t_a - a (t_b - t_a) / (b - a). Shared edges are
// listed once per cell. First nudges exact zeros of phi to 0.2 times their first non-zero
// +x, +y or +z neighbour, so phi's values change there.
void extract_zero_crossings(Ftn3D& phi, Vec3Array& out);

// The whole-grid distance to a point set by a fast march of nearest points.
class FullDistance3D {
public:
    // [in] points: the crossing points; [in] mesh: phi's mesh; [in,out] phi: mesh copied,
    // values replaced by the unsigned distance to the nearest point (ghost cells 0). A
    // point's cell corners outside the grid are skipped; a later point at the same distance
    // replaces an earlier one. With no point every node gets 0.
    void compute(const Vec3Array& points, const Mesh3D& mesh, Ftn3D& phi);

private:
    template <class Node>
    void front_and_march(NodeMarchHeap<Node>& heap, std::vector<std::uint32_t>& seeds);
    template <class Node>
    void update(NodeMarchHeap<Node>& heap, int x, int y, int z);

    const Vec3* points_ = nullptr;
    // phi's cells; during the march they hold node words (state and nearest point).
    float* values_ = nullptr;
    std::size_t values_cells_ = 0;
    std::unique_ptr<float[]> coords_;
    const float* cx_ = nullptr;
    const float* cy_ = nullptr;
    const float* cz_ = nullptr;
    Mesh3D mesh_;
    std::ptrdiff_t rs_ = 0, ss_ = 0, origin_ = 0;
    unsigned shift_y_ = 0, shift_z_ = 0;  // node (x, y, z) in a heap entry: x | y << shift_y_ | z << shift_z_
};

// In place on phi's values (tags untouched): phi becomes the signed distance to its zero
// crossings, negative exactly where phi was negative. When phi has no sign change there is
// nothing to measure from and phi keeps its values, exact zeros included. Throws MeshError
// for a mesh the level-set numerics refuse, before anything changes.
void reinitialize(Ftn3D& phi);

}  // namespace lumenfold
