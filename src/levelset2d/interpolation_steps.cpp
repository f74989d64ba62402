/*
 * Wraps the numerics of the 2D reconstruction as timed steps that a caller runs in turn. The early
 * steps build new signals and hand over their ownership: points, then distance and velocity, then
 * the level function. The later ones change that level function in place and report a sub-step
 * count.
 */
#include "levelset2d/interpolation_steps.h"

#include <algorithm>

#include "levelset2d/distance2d.h"
#include "levelset2d/level_function.h"
#include "levelset2d/point_sets.h"
#include "levelset2d/reinitialize.h"
#include "levelset2d/smooth_flow2d.h"

namespace lumenfold {

StepResult<std::unique_ptr<Pts2D>> load_points(int index) {
    return timed_step([&] { return make_point_set(index); });
}

StepResult<DistanceSignals> generate_distance_function(const Pts2D& points, const Mesh2D& mesh,
                                                       const WorkContext& ctx) {
    StepResult<DistanceSignals> r = timed_step([&] {
        DistanceSignals s;
        s.distance = std::make_unique<Ftn2D>();
        {
            // The inner block destroys march before the velocity field is allocated.
            Distance2D march;
            march.compute(points, mesh, *s.distance, ctx);
        }
        s.velocity = std::make_unique<Vf2D>();
        // Must precede the loop below, which takes its bounds from the mesh that gradient stores
        // in velocity.
        gradient(*s.distance, *s.velocity);
        const int nx = s.velocity->mesh.nx, ny = s.velocity->mesh.ny;
        // The gradient of distance points away from the points, so negating it makes the flow run
        // toward them.
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j) s.velocity->vectors.at(i, j).scale(-1.0f);
        return s;
    });
    // Counted outside the lambda, so it is not part of the timed work.
    r.note = outside_points_message(points, mesh);
    return r;
}

StepResult<std::unique_ptr<Ftn2D>> initialize_level_function(const Ftn2D& distance, const WorkContext& ctx) {
    return timed_step([&] {
        auto level = std::make_unique<Ftn2D>();
        init_level_function(distance, *level, ctx);
        return level;
    });
}

std::string outside_points_message(const Pts2D& points, const Mesh2D& m) {
    const float x0 = std::min(m.x_from, m.x_to), x1 = std::max(m.x_from, m.x_to);
    const float y0 = std::min(m.y_from, m.y_to), y1 = std::max(m.y_from, m.y_to);
    int outside = 0;
    for (int q = 0; q < points.points.count; ++q) {
        const Vec2 p = points.points[q];
        // Points exactly on the border count as inside. The test is negated as a whole so that a
        // NaN coordinate, which fails every comparison, counts as outside.
        outside += !(p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1);
    }
    if (outside == 0) return "";
    return std::to_string(outside) + " of " + std::to_string(points.points.count) +
           " points lie outside the mesh box; the curve is open there";
}

StepResult<InPlace> evolve_step(Ftn2D& level, const Vf2D& velocity, float cfl, const WorkContext& ctx) {
    return timed_step([&] { return InPlace{true, evolve(level, velocity, cfl, ctx)}; });
}

StepResult<InPlace> reinitialize_step(Ftn2D& level, const WorkContext& ctx) {
    return timed_step([&] {
        reinitialize(level, ctx);
        // Reinitialising has no sub-steps to report, hence 0.
        return InPlace{true, 0};
    });
}

StepResult<InPlace> smooth_evolve_step(Ftn2D& level, const Vf2D& velocity, const Ftn2D& distance, float cfl,
                                       const WorkContext& ctx) {
    // Only cfl is overridden; the other options keep their defaults.
    SmoothFlow2DOptions o;
    o.cfl = cfl;
    return timed_step([&] { return InPlace{true, smooth_evolve(level, velocity, distance, o, ctx)}; });
}

}  // namespace lumenfold
