// Reinitialisation of a 3D level function to a signed distance to its own zero level
// set: the signs are remembered, the zero crossings along grid edges are collected, a
// whole-grid fast march (full_distance3d.h) carries the nearest crossing point from node
// to node, and the signs are put back.
//
// Method: the reinitialisation of M. Sussman, P. Smereka and S. Osher, "A level set approach
// for computing solutions to incompressible two-phase flow", J. Comput. Phys. 114 (1994),
// in its aim (a signed distance with the same zero level), reached not by their PDE but by
// Sethian's fast marching (PNAS 93, 1996) from the crossing points.
#pragma once

#include "model/signals.h"
#include "model/work_context.h"

namespace lumenfold {

// Appends the crossing points of phi to `out`: for every cell (x outermost, z innermost)
// its twelve edges in a fixed order (four along x, four along y, four along z); an edge
// from value a to b crosses when a*b < 0, at t_a - a (t_b - t_a) / (b - a). Shared edges are
// listed once per cell. First nudges exact zeros of phi to 0.2 times their first non-zero
// +x, +y or +z neighbour, so phi's values change there.
void extract_zero_crossings(Ftn3D& phi, Vec3Array& out);

// In place on phi's values (tags untouched): phi becomes the signed distance to its zero
// crossings, negative exactly where phi was negative. When phi has no sign change there is
// nothing to measure from and phi keeps its values, exact zeros included. Throws MeshError
// for a mesh the level-set numerics refuse, before anything changes. Throws Cancelled when
// the context's interrupter stops it; phi's values are then unusable, so a caller that can
// cancel works on a copy.
void reinitialize(Ftn3D& phi, const WorkContext& ctx = default_context());

}  // namespace lumenfold
