// Explicit upwind steps that stay stable. A time step dt of phi_t + V . grad phi = 0 is
// taken in n equal sub-steps, n the smallest with (dt / n) * max(|u|/dx + |v|/dy [+ |w|/dz])
// <= C (the CFL number, 0.9 by default); and at the grid's border an upwind neighbour that
// lies outside the grid is taken equal to the border node itself, so no border node is
// differenced downwind. Together they make every updated value a convex combination of
// old neighbouring values: max |phi| cannot grow and nothing overflows.
//
// C = 0 selects the single step with linearly extrapolated ghosts, exactly as the method
// was first described (unstable above the CFL limit and at inflow borders), kept for
// comparisons. Used by Evolve in 2D and 3D and by the smoothing flow.
//
// Method: the upwind scheme of S. Osher and J. A. Sethian (J. Comput. Phys. 79, 1988) under
// its CFL condition (R. Courant, K. Friedrichs and H. Lewy, Math. Ann. 100, 1928).
#pragma once

#include "model/arrays.h"
#include "model/signals.h"

namespace lumenfold {

inline constexpr float default_cfl = 0.9f;

// The most sub-steps one time step may take; a faster velocity field is refused.
inline constexpr int max_substeps = 1 << 20;

// max over the nodes of |u|/dx + |v|/dy (+ |w|/dz), in double; +inf when a component is
// not finite. [in] velocity: the vectors of the field, any count (0 gives 0).
double max_advection_rate(const Vf2D& velocity, float dx, float dy);
double max_advection_rate(const Vf3D& velocity, float dx, float dy, float dz);

// The sub-step count of one time step dt: 1 when cfl <= 0 (the step as first described),
// otherwise the smallest n >= 1 with float(dt / n) * rate <= cfl. cfl must not be NaN.
// Throws MeshError naming `what` when rate is not finite or n would exceed max_substeps.
int substep_count(float dt, double rate, float cfl, const char* what);

// The sub-step time: dt / n in float (dt itself for n = 1).
inline float substep_time(float dt, int n) { return n == 1 ? dt : dt / static_cast<float>(n); }

// The ghost an upwind stencil reads beyond a border node: the border value itself under
// the border rule (hold = true), the linear extrapolation 2 border - inner otherwise (what
// fill_ghosts writes into the first ghost layer).
inline float upwind_ghost(float border, float inner, bool hold) { return hold ? border : 2.0f * border - inner; }

// The border rule on a padded array: every cell of the first ghost layer next to a face
// (i = -1 and nx, likewise along y and z, the other indices interior) takes the value of
// the border node beside it. Deeper layers, edges and corners keep what they hold (the
// linear fill, when it ran first). Axes with no interior cell are left alone.
void hold_border_ghosts(PaddedArray2D& a);
void hold_border_ghosts(PaddedArray3D& a);

}  // namespace lumenfold
