// The distance-weighted smoothing flow of the 2D level function: the gradient flow of the
// distance-weighted length E(C) = integral over C of d ds of its zero level C, after Zhao,
// Osher, Merriman and Kang (CVIU 80, 2000) and Zhao, Osher and Fedkiw (VLSM 2001):
//
//     phi_t = grad d . grad phi + d |grad phi| div(grad phi / |grad phi|)
//
// The first term is Evolve's convection under V = -grad d, upwinded as Evolve does (an
// upwind neighbour outside the grid is taken equal to the border node); the second is
// curvature motion weighted by the distance, central differences over linearly
// extrapolated ghosts, |grad phi|^2 regularised by 1e-12 where it vanishes.
//
// Sign: the right-hand side is odd in phi, so the equation is the same for this
// negative-outside function as for the positive-outside 3D one: with n the outward normal
// and kappa = div n, the curve moves outward at -(grad d . n + d kappa), minus the first
// variation of E, so E decreases.
//
// Where it works: every node (the 2D distance function is known on the whole grid), so
// the sub-step count follows the largest distance on the grid; the stencil is one node
// wide, so with n sub-steps a value n nodes away could reach the zero level within one
// press and no node may be left out.
#pragma once

#include "model/signals.h"
#include "model/stable_step.h"

namespace lumenfold {

struct SmoothFlow2DOptions {
    float cfl = default_cfl;  // in (0, 1]; MeshError otherwise
    unsigned threads = 0;     // 0: one per hardware thread; results do not depend on it
};

// One press: advances level by dt = min(dx, dy), the time step of one Evolve press, in n
// equal sub-steps, n the least with (dt / n) * (|u|/dx + |v|/dy + d (2/dx^2 + 2/dy^2)) <=
// cfl at every node (the advective and the diffusive limit together). Each sub-step reads
// only values from before it.
// [in,out] level: nx x ny values, at least 2 nodes per axis; ghosts not touched.
// [in] velocity: V = -grad d, nx x ny vectors. [in] distance: d, nx x ny values.
// Returns n. MeshError, before anything changes, for mismatched sizes or a bad cfl.
int smooth_evolve(Ftn2D& level, const Vf2D& velocity, const Ftn2D& distance, const SmoothFlow2DOptions& options = {});

}  // namespace lumenfold
