// The five steps of the 2D level-set reconstruction, one function per button of the
// InterpolationW panel, with no window behind them: the panel and the command-line tool
// call the same functions in the same order. Each step returns a StepResult
// (model/step_result.h): the signals it made, with the panel's names, owned until the
// caller registers them, its time, and a note for the user; later steps change the level
// function in place.
//
//   "Load points"                 load_points(index)            -> Pts2D "Triangle 2D" / "Rectangle 2D"
//   "Generate distance function"  generate_distance_function()  -> Ftn2D "" (distance), Vf2D " gradient" (-grad d)
//   "Initialize level ftn"        initialize_level_function()   -> Ftn2D "" (level function)
//   "Evolve"                      evolve_step(level, velocity)  in place, one time step
//   "Reinitialize"                reinitialize_step(level)      in place
//
// Errors are typed: MeshError for a mesh with fewer than 2 nodes on an axis, an unusable
// interval, mismatched sizes or too little memory; nothing is made or changed then. The
// panel's mesh is mesh2d_from(MeshFields::from_text(...)) of model/field_text.h.
//
// Method: the level-set reconstruction of H.-K. Zhao, S. Osher, B. Merriman and M. Kang,
// "Implicit and nonparametric shape reconstruction from unorganized data using a variational
// level set method", CVIU 80 (2000): a distance function by fast marching (Sethian, PNAS 93,
// 1996), a first level function by a flood from the border as in the fast tagging of Zhao,
// Osher and Fedkiw (VLSM 2001), upwind convection (Osher and Sethian, J. Comput. Phys. 79,
// 1988) and reinitialisation (Sussman, Smereka and Osher, J. Comput. Phys. 114, 1994).
#pragma once

#include "model/mesh.h"
#include "model/signals.h"
#include "model/stable_step.h"
#include "model/step_result.h"
#include "model/work_context.h"

#include <memory>
#include <string>

namespace lumenfold {

// Each step takes the threads and interrupter to run with; a step its interrupter stops
// throws Cancelled and returns nothing to register.

// "Load points": index of the "Point set : " combo box (0 "Triangle 2D", 1 "Rectangle 2D");
// made is null for any other index (the panel then does nothing).
StepResult<std::unique_ptr<Pts2D>> load_points(int index);

struct DistanceSignals {
    std::unique_ptr<Ftn2D> distance;  // name "" ; unsigned distance to the points
    std::unique_ptr<Vf2D> velocity;   // name " gradient" ; -grad distance, nx x ny vectors
};

// "Generate distance function": Distance2D::compute of the points on `mesh` into a new
// Ftn2D, its gradient (which fills the distance function's ghost cells), every vector
// multiplied by -1. Add distance first, then velocity, to the registry. The note is
// outside_points_message (the distance is made all the same).
StepResult<DistanceSignals> generate_distance_function(const Pts2D& points, const Mesh2D& mesh,
                                                       const WorkContext& ctx = default_context());

// After "Generate distance function": "3 of 40 points lie outside the mesh box; the curve
// is open there" when some points lie outside the box of the mesh's nodes, else empty.
std::string outside_points_message(const Pts2D& points, const Mesh2D& mesh);

// "Initialize level ftn": a new Ftn2D (empty name) made by init_level_function from the
// distance function, already reinitialised.
StepResult<std::unique_ptr<Ftn2D>> initialize_level_function(const Ftn2D& distance,
                                                             const WorkContext& ctx = default_context());

// "Evolve": one time step of level along velocity (evolve of level_function.h), in as many
// stable sub-steps as cfl asks for (0: the single step as first described); made.substeps
// is the sub-step count.
StepResult<InPlace> evolve_step(Ftn2D& level, const Vf2D& velocity, float cfl = default_cfl,
                                const WorkContext& ctx = default_context());

// "Evolve" with the panel's "smooth" box ticked: one press of the distance-weighted
// smoothing flow (smooth_flow2d.h), the same time step as evolve_step; cfl in (0, 1]
// (MeshError otherwise); made.substeps is the sub-step count. Cancelled when the context's
// interrupter stops it, level then unchanged.
StepResult<InPlace> smooth_evolve_step(Ftn2D& level, const Vf2D& velocity, const Ftn2D& distance,
                                       float cfl = default_cfl, const WorkContext& ctx = default_context());

// "Reinitialize": reinitialize of reinitialize.h.
StepResult<InPlace> reinitialize_step(Ftn2D& level, const WorkContext& ctx = default_context());

}  // namespace lumenfold
