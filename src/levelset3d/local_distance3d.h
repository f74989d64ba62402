// Narrow-band unsigned distance to a 3D point cloud: exact distances at the eight corners
// of every point's cell, then a fast-marching front that carries the index of the nearest
// known point outward node by node, until the first accepted distance beyond three mesh
// spacings. The result is a band function: tags say which nodes carry a distance.
#pragma once

#include "model/heaps.h"
#include "model/signals.h"

#include <cstdint>
#include <memory>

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
    // Throws MeshError (bad mesh, too little memory) before the target is touched.
    void compute(const Vec3Array& points, const Mesh3D& mesh, Ftn3DLocal& target);

    // 3 x max(dx, dy, dz) of the last computation.
    float band_width() const { return band_width_; }

private:
    void update(int x, int y, int z);

    const Vec3* points_ = nullptr;
    float* values_ = nullptr;      // padded, x fastest
    std::uint8_t* tags_ = nullptr;  // (x*ny + y)*nz + z
    // Index of the point a node's value is the distance to, read only where the tag is
    // TAG_TRIAL or TAG_KNOWN (every other node counts as -1), so the array needs no fill.
    std::unique_ptr<std::int32_t[]> closest_;
    std::unique_ptr<float[]> coords_;  // coord_x(0..nx-1), coord_y(..), coord_z(..)
    const float* cx_ = nullptr;
    const float* cy_ = nullptr;
    const float* cz_ = nullptr;
    Mesh3D mesh_;
    MarchHeap<HeapEntry3D> heap_;
    float band_width_ = 0;
    std::ptrdiff_t rs_ = 0, ss_ = 0, origin_ = 0;  // strides of values_
};

// Convenience: one LocalDistance3D computation.
void compute_local_distance(const Vec3Array& points, const Mesh3D& mesh, Ftn3DLocal& target);

}  // namespace lumenfold
