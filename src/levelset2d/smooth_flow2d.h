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
// Where it works: a band around the zero level. At the start of a press every node at
// an end of a grid edge whose two nodes differ in sign (-, 0, +) is marked, and the band
// is every node within r nodes of a marked one (max-norm: a square of side 2r + 1 around
// each), r = margin + ceil(2 sqrt(D dt) / h), D the largest distance on a marked node and
// h = min(dx, dy). Only band nodes move; the others keep their values and serve as a fixed
// boundary for the band's stencils. The rim, the band nodes with one of their 8
// neighbours outside the band, keeps its signs: a rim node whose update would change its
// sign keeps its value for that sub-step. So a cell with a corner outside the band, which
// has no sign change at the start (all its corners lie at least r >= 1 nodes from any
// marked node), keeps its corners' signs through the press: the zero level never enters a
// cell whose values are not live, and values outside the band cannot move it.
// Why this width: the flow's normal speed on the zero level depends only on d and on
// phi's first and second differences next to it, but the explicit curvature term also
// spreads the fixed boundary's values inwards, over about sqrt(D dt) in one press (a
// heat kernel's width under the weight D). Beyond twice that, plus the margin for the
// level's own motion (about a node per press), the zero level moves as it would on the
// whole grid: on the triangle at 91 x 84 the crossings of the grid edges then agree with
// the whole grid's to well under 1 % of a spacing, where a fixed half-width of 3 or 5
// moves them by up to 2 spacings. The sub-step count then follows the largest rate on
// the band, not the deepest distance on the grid: few sub-steps where the samples are
// dense, about as many as on the whole grid where the zero level itself lies far from
// every sample (the three points of the triangle). Every node moves when the level has
// no sign change, or for a margin as large as the grid (then with no rim: the flow on the
// whole grid).
#pragma once

#include "model/signals.h"
#include "model/stable_step.h"
#include "model/work_context.h"

namespace lumenfold {

struct SmoothFlow2DOptions {
    float cfl = default_cfl;  // in (0, 1]; MeshError otherwise
    int margin = 3;           // nodes added to the band's half-width, at least 1; MeshError otherwise
};

// One press: advances level by dt = min(dx, dy), the time step of one Evolve press, in n
// equal sub-steps, n the least with (dt / n) * (|u|/dx + |v|/dy + d (2/dx^2 + 2/dy^2)) <=
// cfl at every band node (the advective and the diffusive limit together). Each sub-step
// reads only values from before it, so the band's rows are shared out over the threads of
// `ctx` with the same bits on any count. The interrupter of `ctx` is asked after every
// sub-step; when it stops the press, Cancelled is thrown and level is left as it was.
// [in,out] level: nx x ny values, at least 2 nodes per axis; ghosts not touched.
// [in] velocity: V = -grad d, nx x ny vectors. [in] distance: d, nx x ny values.
// Returns n. MeshError, before
// anything changes, for mismatched sizes, a bad cfl or margin, or a non-finite rate on the
// band.
int smooth_evolve(Ftn2D& level, const Vf2D& velocity, const Ftn2D& distance, const SmoothFlow2DOptions& options = {},
                  const WorkContext& ctx = default_context());

}  // namespace lumenfold
