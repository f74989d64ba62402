// The 2D level function phi and the numerics that make and move it: the central-difference
// gradient that turns a distance function d into the velocity field V = -grad d, the border
// flood that builds the first phi from d, and one explicit upwind step of
// phi_t + V . grad phi = 0. phi is negative outside the reconstructed curve (the region
// reached from the grid border) and positive inside.
//
// Method: the first-order upwind scheme of S. Osher and J. A. Sethian, "Fronts propagating with
// curvature-dependent speed: algorithms based on Hamilton-Jacobi formulations", J. Comput.
// Phys. 79 (1988); the convection toward the data under V = -grad d and the first phi from
// a flood of the distance function after H.-K. Zhao, S. Osher, B. Merriman and M. Kang,
// "Implicit and nonparametric shape reconstruction from unorganized data using a variational
// level set method", CVIU 80 (2000), and the fast tagging of H.-K. Zhao, S. Osher and
// R. Fedkiw, "Fast surface reconstruction using the level set method", VLSM 2001.
#pragma once

#include "model/heaps.h"
#include "model/mesh.h"
#include "model/signals.h"
#include "model/stable_step.h"
#include "model/work_context.h"

namespace lumenfold {

// Central differences of f into field: field(i, j) = ((f(i+1, j) - f(i-1, j)) / dx * 0.5,
// (f(i, j+1) - f(i, j-1)) / dy * 0.5) at every node, border nodes through linearly
// extrapolated ghosts (so a linear f has its exact slope everywhere).
// [in,out] f: nx x ny values, at least 2 nodes per axis; its ghost cells are filled for
//      good (boundary_kind 1).
// [out] field: takes f's mesh, nx x ny vectors (i, j) at i*ny + j, and the name of f
//      followed by " gradient".
// Throws MeshError before anything changes when f's mesh or values are unusable.
void gradient(Ftn2D& f, Vf2D& field);

// The flood from the grid border that decides which nodes start outside. Border nodes are
// queued (row 0, row ny-1, then columns 0 and nx-1 from j = 1, so the two corners of row
// ny-1 are queued twice); the largest distance is expanded first and marked outside, and
// its untouched neighbours ((i-1, j), (i+1, j), (i, j-1), (i, j+1)) are queued while they
// lie strictly downhill. The flood stops at the first popped distance not above
// h = max(dx, dy), or at once at the first untouched neighbour that is not strictly below
// the node being expanded.
class TagFlood2D {
public:
    enum Tag : std::uint8_t { untouched = 0, queued = 1, outside = 2 };
    enum class End { heap_empty, threshold, uphill };

    TagFlood2D() = default;
    TagFlood2D(const TagFlood2D&) = delete;
    TagFlood2D& operator=(const TagFlood2D&) = delete;

    // [in] distance: nx x ny values, at least 2 nodes per axis (MeshError otherwise).
    // Leaves the result in `tags`, `end` and, when a node was expanded, `last_i`, `last_j`.
    // Cancelled when the context's interrupter stops the flood.
    void run(const Ftn2D& distance, const WorkContext& ctx = default_context());

    Mesh2D mesh;
    TagHeap<HeapEntry2D> heap;
    ByteArray2D tags;                         // (i, j) at i*ny + j
    const PaddedArray2D* distance = nullptr;  // read only, during run
    End end = End::heap_empty;                // why the flood stopped
    int last_i = -1, last_j = -1;             // the last node expanded (marked outside)
};

// phi = -1 on the nodes the border flood marks outside, +1 elsewhere, then reinitialize
// (see reinitialize.h) turns it into a signed distance to the boundary between them.
// [in] distance: the distance function, at least 2 nodes per axis.
// [out] level: takes distance's mesh; values reallocated when not nx x ny; ghosts and
//      name untouched. level may be distance itself: the flood ends before phi is written.
void init_level_function(const Ftn2D& distance, Ftn2D& level, const WorkContext& ctx = default_context());

// One time step dt = min(dx, dy) of phi_t + V . grad phi = 0 in place, taken in n equal
// upwind sub-steps of h = dt / n (see model/stable_step.h): n is the smallest count with
// h * max(|u|/dx + |v|/dy) <= cfl, and an upwind neighbour outside the grid is the border
// node itself. Each sub-step, with (u, v) = velocity(i, j): phi -= Dx * h * u / dx, then
// phi -= Dy * h * v / dy, where Dx is the backward difference when u > 0 and the forward
// one otherwise (likewise Dy with v), every difference read from the values before the
// sub-step. cfl = 0: one step of h = dt with linearly extrapolated ghosts (the method as
// first described). level's own ghost cells are not touched. Large grids run in bands of
// rows on the idle processors (the context's threads); every value is the same bit for
// bit either way. Returns n.
// [in,out] level: nx x ny values, at least 2 nodes per axis.
// [in] velocity: nx x ny vectors. MeshError when the sizes differ, and (cfl > 0) when the
//      field holds a non-finite value or needs more than max_substeps sub-steps.
int evolve(Ftn2D& level, const Vf2D& velocity, float cfl = default_cfl, const WorkContext& ctx = default_context());

}  // namespace lumenfold
