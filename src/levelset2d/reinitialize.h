// Reinitialisation of a 2D level function to a signed distance to its own zero contour,
// done geometrically: the points where the contour crosses grid edges are extracted, the
// distance march (distance2d.h) measures every node's unsigned distance to them, and each
// node gets back the sign it had before. The distance is to the crossing points, not to
// the segments between them, so next to the contour it can be slightly too large.
//
// Method: the reinitialisation of M. Sussman, P. Smereka and S. Osher, "A level set approach
// for computing solutions to incompressible two-phase flow", J. Comput. Phys. 114 (1994),
// in its aim (a signed distance with the same zero level), reached not by their PDE but by
// Sethian's fast marching (PNAS 93, 1996) from the contour's crossing points.
#pragma once

#include "model/signals.h"
#include "model/work_context.h"

namespace lumenfold {

// Appends to `contour` the zero crossings of phi's grid edges, cell by cell (i outer over
// 0 .. nx-2, j inner over 0 .. ny-2). First every node exactly 0 is nudged in place to
// 0.2 * phi(i+1, j) when that exists and is not 0, else to 0.2 * phi(i, j+1) when that
// exists and is not 0, else it stays 0. Then each cell collects, in the order lower
// (a, b), left (a, c), right (b, d), upper (c, d) edge, the linear crossing of every edge
// whose end values have a product strictly below 0; a cell with exactly two crossings
// appends both, any other count (a saddle's four) appends nothing.
// [in,out] phi: nx x ny values, at least 2 nodes per axis (MeshError otherwise).
// [in,out] contour: points are appended; its name is not touched.
void extract_zero_contour(Ftn2D& phi, Pts2D& contour);

// In place: sign mask (nodes < 0), extract_zero_contour, the distance march from the
// contour points onto phi itself, then -1 times the value where the node was negative.
// Without any crossing the march writes nothing: phi keeps its magnitudes and its
// negative values become positive. Mesh, name and ghost cells are kept.
// [in,out] phi: nx x ny values, at least 2 nodes per axis (MeshError otherwise).
// Cancelled when the context's interrupter stops the march; phi is then unusable.
void reinitialize(Ftn2D& phi, const WorkContext& ctx = default_context());

}  // namespace lumenfold
