#include "levelset2d/interpolation_steps.h"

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

int evolve_step(Ftn2D& level, const Vf2D& velocity, float cfl) { return evolve(level, velocity, cfl); }

void reinitialize_step(Ftn2D& level) { reinitialize(level); }

}  // namespace lumenfold
