// One explicit first-order upwind step of phi_t + V . grad phi = 0 for a 3D level
// function, and the velocity the level-set pipeline uses for it: the negated gradient of
// the band distance function, V = -grad d, which pulls the level function's zero set
// toward the data.
//
// Method: the first-order upwind scheme of S. Osher and J. A. Sethian, "Fronts propagating with
// curvature-dependent speed: algorithms based on Hamilton-Jacobi formulations", J. Comput.
// Phys. 79 (1988), under the convection model of Zhao, Osher, Merriman and Kang (CVIU 80,
// 2000).
#pragma once

#include "levelset3d/big_alloc.h"
#include "model/signals.h"
#include "model/work_context.h"
#include "model/stable_step.h"

#include <cstdint>

namespace lumenfold {

// A number naming one state of a velocity field: never 0, never handed out twice in a
// process. Whoever makes a field or changes its vectors takes a new one, so that an
// Evolve3D that laid out the field for an earlier state lays it out again.
std::uint64_t new_velocity_revision();

// A velocity field with the revision of its current vectors.
struct RevisedVelocity {
    const Vf3D& field;
    std::uint64_t revision;
};

// [in] distance: a band distance function (tags > 0 mark band nodes); [out] velocity: the
// same mesh, named after the distance function plus " gradient", vector of node (i, j, k)
// at (i*ny + j)*nz + k: per axis -((d(+1) - d(-1)) / h * 0.5) where both neighbours on the axis
// are band nodes, the one-sided difference toward the band neighbour where only one is,
// -0 where neither is; the zero vector at far nodes. Throws MeshError for a mesh the level
// set numerics refuse or arrays that do not match it. Returns a new revision for what it made.
std::uint64_t make_velocity(const Ftn3DLocal& distance, Vf3D& velocity);

// The working copy of Evolve and the velocity laid out as its sweep reads it, kept so
// that repeated steps allocate once and lay out an unchanged velocity once.
class Evolve3D {
public:
    // One time step dt = min(dx, dy, dz) in place on phi's interior values, in n equal
    // sub-steps of dt / n (model/stable_step.h: n the smallest with
    // (dt / n) * max(|u|/dx + |v|/dy + |w|/dz) <= cfl). Every difference is read from a copy
    // whose ghost cells are extrapolated linearly, except that under the border rule an
    // upwind neighbour outside the grid is the border node itself; so each node sees the
    // values from before the sub-step, and the x, y, z updates are applied in that order.
    // cfl = 0: one step of dt with the linear ghosts (the method as first described).
    // phi's ghost cells and tags are not changed. The velocity must have phi's node counts
    // (MeshError otherwise, before anything changes; also, for cfl > 0, when it holds a
    // non-finite value or needs more than max_substeps). Returns n. Cancelled when the
    // context's interrupter stops it between sub-steps; phi then holds the sub-steps done.
    // This form knows nothing of the velocity's history: it lays the field out every time.
    int step(Ftn3D& phi, const Vf3D& velocity, float cfl = default_cfl, const WorkContext& ctx = default_context());
    // The same step, with the layout made for the same revision of the same field (same
    // node counts and vector array) reused; revision 0 is never reused. The result is the
    // same bit for bit.
    int step(Ftn3D& phi, RevisedVelocity velocity, float cfl = default_cfl, const WorkContext& ctx = default_context());

    // Lays the velocity out now, as the next step of that revision would (with the
    // advection rate when `rate`); the step then only updates. Cancelled between rows by
    // the context's interrupter, leaving no layout kept.
    void lay_out(RevisedVelocity velocity, bool rate, const WorkContext& ctx = default_context());

private:
    void keep_layout(RevisedVelocity velocity, bool rate, const WorkContext& ctx);
    double lay_out_velocity(const Vf3D& velocity, bool rate, const WorkContext& ctx);
    void once(Ftn3D& phi, const Vf3D& velocity, float dt, bool hold, const WorkContext& ctx);
    PaddedArray3D copy_;
    // the velocity in the sweep's layout and what it was made from
    detail::HugeBuffer<float> velocity_;
    detail::HugeBuffer<std::uint8_t> moving_;
    int laid_nx_ = 0, laid_ny_ = 0, laid_nz_ = 0;
    std::uint64_t laid_revision_ = 0;  // 0: nothing kept
    const Vec3* laid_vectors_ = nullptr;
    bool laid_rate_ = false;  // laid_rate_value_ holds the advection rate
    double laid_rate_value_ = 0;
};

// Convenience: one Evolve3D step; returns its sub-step count.
int evolve_step(Ftn3D& phi, const Vf3D& velocity, float cfl = default_cfl, const WorkContext& ctx = default_context());

}  // namespace lumenfold
