#include "levelset2d/interpolation_steps.h"

#include <algorithm>

#include "levelset2d/distance2d.h"
#include "levelset2d/level_function.h"
#include "levelset2d/point_sets.h"
#include "levelset2d/reinitialize.h"
#include "model/field_text.h"

namespace lumenfold {


Mesh2D panel_mesh(const char* x_from, const char* x_to, const char* x_size, const char* y_from, const char* y_to,
                  const char* y_size) {
    return Mesh2D(field_count(x_size), field_count(y_size), field_number(x_from), field_number(x_to),
                  field_number(y_from), field_number(y_to), 0);
}

std::unique_ptr<Pts2D> load_points(int index) { return make_point_set(index); }

DistanceSignals generate_distance_function(const Pts2D& points, const Mesh2D& mesh) {
    DistanceSignals s;
    s.distance = std::make_unique<Ftn2D>();
    {
        Distance2D march;
        march.compute(points, mesh, *s.distance);
    }
    s.velocity = std::make_unique<Vf2D>();
    gradient(*s.distance, *s.velocity);
    const int nx = s.velocity->mesh.nx, ny = s.velocity->mesh.ny;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) s.velocity->vectors.at(i, j).scale(-1.0f);
    return s;
}

std::unique_ptr<Ftn2D> initialize_level_function(const Ftn2D& distance) {
    auto level = std::make_unique<Ftn2D>();
    init_level_function(distance, *level);
    return level;
}

std::string outside_points_message(const Pts2D& points, const Mesh2D& m) {
    const float x0 = std::min(m.x_from, m.x_to), x1 = std::max(m.x_from, m.x_to);
    const float y0 = std::min(m.y_from, m.y_to), y1 = std::max(m.y_from, m.y_to);
    int outside = 0;
    for (int q = 0; q < points.points.count; ++q) {
        const Vec2 p = points.points[q];
        outside += !(p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1);
    }
    if (outside == 0) return "";
    return std::to_string(outside) + " of " + std::to_string(points.points.count) +
           " points lie outside the mesh box; the curve is open there";
}

int evolve_step(Ftn2D& level, const Vf2D& velocity, float cfl) { return evolve(level, velocity, cfl); }

void reinitialize_step(Ftn2D& level) { reinitialize(level); }

}  // namespace lumenfold
