// The whole-grid unsigned distance to a 3D point set, by the closest-point fast march of
// model/fast_march.h: the corners of each point's cell are seeded exactly, then every node
// takes, among the nearest points of its six face neighbours, the one nearest to itself.
// No band limit: every node is reached. The 3D reinitialisation measures from its zero
// crossings with it.
#pragma once

#include "model/fast_march.h"
#include "model/signals.h"
#include "model/work_context.h"

#include <cstdint>
#include <memory>

namespace lumenfold {

// The working object of one whole-grid distance; discard it afterwards.
class FullDistance3D {
public:
    // [in] points: the crossing points; [in] mesh: phi's mesh; [in,out] phi: mesh copied,
    // values replaced by the unsigned distance to the nearest point (ghost cells 0). A
    // point's cell corners outside the grid are skipped; a later point at the same distance
    // replaces an earlier one. With no point every node gets 0. Cancelled when the
    // context's interrupter stops the march; phi's values are then unusable.
    void compute(const Vec3Array& points, const Mesh3D& mesh, Ftn3D& phi, const WorkContext& ctx = default_context());

private:
    template <class Heap>
    struct Rule;  // the march's seeding and update rules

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
    NodePacking packing_{1, 1, 1};
};

}  // namespace lumenfold
