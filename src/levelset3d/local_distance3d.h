// Narrow-band unsigned distance to a 3D point cloud: exact distances at the eight corners
// of every point's cell, then a fast-marching front that carries the index of the nearest
// known point outward node by node, until the first accepted distance beyond three mesh
// spacings. The result is a band function: tags say which nodes carry a distance.
//
// Method: fast marching (J. A. Sethian, "A fast marching level set method for monotonically
// advancing fronts", PNAS 93, 1996) carrying the nearest data point, kept to a narrow band
// as in D. Adalsteinsson and J. A. Sethian, "A fast level set method for propagating
// interfaces", J. Comput. Phys. 118 (1995).
#pragma once

#include "levelset3d/big_alloc.h"
#include "model/fast_march.h"
#include "model/signals.h"

#include <cstdint>
#include <vector>

namespace lumenfold {

// Value of every node the march never reaches (interior and first ghost layer).
constexpr float local_distance_unreached = 100000.0f;

// The working object of one band distance computation; discard it afterwards.
class LocalDistance3D {
public:
    // [in] points: the data points, read only; [in] mesh: the node mesh (at least two
    // nodes per axis, at most 65536); [out] target: mesh copied, values nx*ny*nz (padded):
    // distance at band nodes, 100000 elsewhere on the interior and the first ghost layer
    // (outer ghost layers 0), tags nx*ny*nz at (i*ny + j)*nz + k: TAG_FAR, TAG_TRIAL (queued
    // when the march stopped) or TAG_KNOWN (seeded or accepted). The name is not changed.
    // Points whose cell corners lie outside the grid seed only the corners that exist.
    // Throws MeshError (bad mesh, a point with a non-finite coordinate, too many points,
    // too little memory) before the target is touched, Cancelled (target untouched) when
    // the context's interrupter stops the march.
    void compute(const Vec3Array& points, const Mesh3D& mesh, Ftn3DLocal& target,
                 const WorkContext& ctx = default_context());

    // 3 x max(dx, dy, dz) of the last computation.
    float band_width() const { return band_width_; }

    // The working state of a node beside its value (which the march keeps in the result's
    // own array): in one word, its tag (top two bits) and 1 + the position of its nearest
    // point in the sorted copy of the points (low 30 bits, 0 for none). A far node with no
    // point is the word 0, so the words start as the kernel's zero pages.
    using Word = std::uint32_t;

private:
    template <class Heap>
    struct Rule;  // the march's seeding and update rules (model/fast_march.h)

    detail::HugeBuffer<Word> words_;    // interior nodes only, x fastest: x + nx * (y + ny * z)
    std::vector<Vec3> points_;          // the points sorted by cell, for locality
    std::vector<std::int32_t> order_;   // original index of each sorted point
    std::vector<std::uint64_t> seeds_;  // the seeded nodes, NodeOrder keys
    std::vector<float> coords_;         // coord_x(0..nx-1), coord_y(..), coord_z(..)
    const float* cx_ = nullptr;
    const float* cy_ = nullptr;
    const float* cz_ = nullptr;
    Mesh3D mesh_;
    float band_width_ = 0;
    float* values_ = nullptr;                      // the result's padded values
    std::uint8_t* tags_ = nullptr;                 // the result's tags, node order
    std::ptrdiff_t rs_ = 0, ss_ = 0, origin_ = 0;  // their strides and node (0, 0, 0)
    std::ptrdiff_t wrs_ = 0, wss_ = 0;             // the words' strides
    NodePacking packing_{1, 1, 1};
};

// Convenience: one LocalDistance3D computation.
void compute_local_distance(const Vec3Array& points, const Mesh3D& mesh, Ftn3DLocal& target,
                            const WorkContext& ctx = default_context());

}  // namespace lumenfold
