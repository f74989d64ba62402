// Unsigned distance to a 2D point set by a closest-point march. Nodes of the cells that
// hold a data point get exact Euclidean distances; a min-heap front then visits the grid
// outward, and every node takes, among the closest points carried by its four neighbours
// (order (i-1, j), (i+1, j), (i, j-1), (i, j+1), first strictly smaller wins), the one
// nearest to itself. Every value written is the float distance from its node to one data
// point. There is no band limit: every node connected to a seeded node is reached.
//
// Method: fast marching (J. A. Sethian, "A fast marching level set method for monotonically
// advancing fronts", PNAS 93, 1996), with each node taking the distance to the nearest data
// point its neighbours carry instead of the eikonal update.
#pragma once

#include "model/heaps.h"
#include "model/mesh.h"
#include "model/signals.h"
#include "model/work_context.h"

#include <cstdint>
#include <vector>

namespace lumenfold {

// The working object of one distance computation: construct, call compute, discard.
class Distance2D {
public:
    Distance2D() = default;
    Distance2D(const Distance2D&) = delete;
    Distance2D& operator=(const Distance2D&) = delete;

    // [in] points: the data points, read in their order (later points win equal distances
    //      while seeding); fewer than 2^30 (MeshError otherwise). Points with a NaN
    //      coordinate seed nothing; nodes of a point's 2 x 2 block that lie outside the grid
    //      (a point outside the box or on its upper edge) are skipped.
    // [in] mesh: the node mesh to sample on; at least 2 nodes per axis (MeshError
    //      otherwise, thrown before the target is touched).
    // [out] target: takes a copy of the mesh; its values are reallocated (zero-filled) only
    //      when they do not hold nx x ny nodes, then every reached node is overwritten.
    //      With no seeded node nothing is written: a freshly allocated target holds 0
    //      everywhere, a reused one keeps its values. Ghost cells and name are not touched.
    //      target may be the function whose contour `points` came from.
    // Throws Cancelled when the context's interrupter stops the march; the target's values
    // are then unusable (reallocated or partly seeded).
    void compute(const Pts2D& points, const Mesh2D& mesh, Ftn2D& target, const WorkContext& ctx = default_context());

private:
    // One 32-bit word per node: the marching state in the top two bits, the index of the
    // closest point plus one in the rest (0: none). The ring of nodes around the grid is
    // `border`, so neighbour stencils need no bounds tests (border nodes carry no point
    // and are never updated). One word instead of a state byte and an int halves the
    // cache lines the march touches.
    enum : std::uint32_t { known = 0, trial = 1, far = 2, border = 3 };
    static constexpr int state_shift = 30;
    static constexpr std::uint32_t point_mask = (1u << state_shift) - 1;

    struct Rule;  // the march's seeding and update rules (model/fast_march.h)
    void seed(const Pts2D& points);
    void update(std::ptrdiff_t k, int i, int j);
    void write_values();

    Mesh2D mesh;
    // Keys are distances from finite nodes to points without NaN: never NaN.
    MarchHeap<HeapEntry2D, CompactStorage, SinkFromLeaf> heap;
    const Vec2Array* points = nullptr;
    std::vector<std::uint32_t> seeds;  // i * ny + j of each seeded node
    // (nx + 2) x (ny + 2) words with the border ring; node (i, j) at (j + 1)(nx + 2) + i + 1,
    // x fastest like the target's values.
    std::vector<std::uint32_t> cells;
    PaddedArray2D* out = nullptr;
    // Node coordinates coord_x(i), coord_y(j), computed once.
    std::vector<float> xs, ys;
    std::ptrdiff_t stride = 0;
};

}  // namespace lumenfold
