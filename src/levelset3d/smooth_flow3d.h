// The distance-weighted smoothing flow of the 3D level function: the gradient flow of the
// distance-weighted area E(S) = integral over S of d ds of its zero set S, after Zhao, Osher,
// Merriman and Kang, "Implicit and nonparametric shape reconstruction from unorganized data
// using a variational level set method" (CVIU 80, 2000) and Zhao, Osher and Fedkiw, "Fast
// surface reconstruction using the level set method" (VLSM 2001):
//
//     phi_t = grad d . grad phi + d |grad phi| div(grad phi / |grad phi|)
//
// The first term is Evolve's convection under V = -grad d (upwinded exactly as Evolve does,
// with an upwind neighbour outside the grid taken equal to the border node); the second is
// mean-curvature motion weighted by the distance, central differences, |grad phi|^2
// regularised by 1e-12 where it vanishes. It vanishes on the data and holds the surface
// together between samples, where pure convection pulls it onto single points.
//
// Sign: both terms keep their meaning when phi changes sign (each is odd in phi), so the
// same equation serves this positive-outside function and the 2D negative-outside one.
// With n the outward normal and kappa = div n, the surface moves with outward normal speed
// -(grad d . n + d kappa), which is minus the first variation of E: a descent of E.
//
// Where it works: on the band nodes of the distance function (tag > 0), the only nodes where
// d is known. Nodes outside the band keep their value (+-band limit from Fast Tagging),
// exactly as under Evolve, whose velocity is zero there; they act as a fixed outer boundary
// for the band's stencils and never change sign. The band's rim, the band nodes with a
// node outside the band among their 26 neighbours, keeps its signs too: a rim node whose
// update would change its sign keeps its value for that sub-step. So the zero set never
// enters a cell with a corner outside the band, where d is unknown and the flow undefined,
// and a surface that starts closed within the band's cells stays so. (Convection never
// takes the zero set there; the curvature term, which retracts thin tips and thin parts,
// would: the tail of our dinosaur at 256^3, for one.)
#pragma once

#include "model/signals.h"
#include "model/stable_step.h"
#include "model/work_context.h"

#include <cstdint>
#include <vector>

namespace lumenfold {

struct SmoothFlowOptions {
    float cfl = default_cfl;  // in (0, 1]; MeshError otherwise
};

// The working state of the smoothing flow, kept so repeated presses allocate once.
class SmoothFlow3D {
public:
    // One press: advances phi by dt = min(dx, dy, dz), the time step of one Evolve press, in
    // n equal sub-steps, n the least with (dt / n) * rate <= cfl at every band node, where
    // rate = |u|/dx + |v|/dy + |w|/dz + d (2/dx^2 + 2/dy^2 + 2/dz^2): the sum of the
    // advective and diffusive limits, so each holds with room for the other. Each sub-step
    // reads only values from before it (Jacobi), so any thread count gives the same bits;
    // the band's nodes are shared out in slices over the threads of `ctx`, whose
    // interrupter is asked after every sub-step: Cancelled then, phi holding the sub-steps
    // done (as Evolve3D::step).
    // [in,out] phi: the signed function (positive outside); interior values of band nodes
    //      are changed; ghosts, tags and far nodes are not.
    // [in] velocity: V = -grad d (make_velocity) on phi's node counts.
    // [in] distance: the band distance function phi came from, same node counts; its tags
    //      choose the nodes that move.
    // Returns n. MeshError, before anything changes, for mismatched sizes or a bad cfl.
    int press(Ftn3D& phi, const Vf3D& velocity, const Ftn3DLocal& distance, const SmoothFlowOptions& options = {},
              const WorkContext& ctx = default_context());

private:
    // A band node: the padded index with the flags below, its distance and velocity.
    struct Band {
        std::int64_t key;
        float d, u, v, w;
    };
    // A band node as the scan of the tags finds it: the tags' index with rim_bit, and the
    // velocity.
    struct Found {
        std::int64_t key;
        float u, v, w;
    };
    static constexpr std::int64_t rim_bit = std::int64_t(1) << 62;     // keeps its sign
    static constexpr std::int64_t border_bit = std::int64_t(1) << 61;  // on the grid's border
    static constexpr std::int64_t index_bits = border_bit - 1;

    void find_band(const Ftn3D& phi, const Vf3D& velocity, const Ftn3DLocal& distance, const WorkContext& ctx);

    std::vector<std::vector<Found>> found_;  // per x plane, in the tags' order
    std::vector<std::size_t> rows_;          // per (y, z) row: where its nodes start
    std::vector<Found> sorted_;              // x fastest
    std::vector<Band> band_;                 // x fastest
    std::vector<std::size_t> planes_;        // per z plane: where its nodes start in band_
    std::vector<int> groups_;                // first planes of runs of planes of similar work
    std::vector<std::uint8_t> held_;         // per plane: its new values wait for the slab's end
    std::vector<double> rates_;              // per chunk of band_: the largest rate
    std::vector<float> next_;
    double max_rate_ = 0;
};

// Convenience: one SmoothFlow3D press.
int smooth_press(Ftn3D& phi, const Vf3D& velocity, const Ftn3DLocal& distance, const SmoothFlowOptions& options = {},
                 const WorkContext& ctx = default_context());

}  // namespace lumenfold
