/*
 * Measures how many grid cells per unit time a velocity field crosses, turns that rate into a
 * count of stable sub-steps, and copies border values into ghost cells. The rate from
 * max_advection_rate is the one substep_count takes: an infinite rate marks a component that is
 * not finite and is refused there, unless cfl is not positive, when the rate is not looked at. The
 * ghost copies need neither of them and work in place.
 */
#include "model/stable_step.h"

#include "model/errors.h"

#include <cmath>
#include <string>

namespace lumenfold {

namespace {
template <class V, class F>
double max_rate(const V* v, std::size_t count, const F& rate) {
    double r = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const double q = rate(v[k]);
        // A NaN would fail the comparison below and drop out of the maximum, so it ends the scan
        // with HUGE_VAL, which substep_count refuses.
        if (std::isnan(q)) return HUGE_VAL;
        if (q > r) r = q;
    }
    return r;
}
}  // namespace

double max_advection_rate(const Vf2D& velocity, float dx, float dy) {
    const std::size_t count = velocity.vectors.cell_count();
    if (!velocity.vectors.data) return 0;
    return max_rate(velocity.vectors.data, count, [&](const Vec2& w) {
        return std::fabs(double(w.x)) / double(dx) + std::fabs(double(w.y)) / double(dy);
    });
}

double max_advection_rate(const Vf3D& velocity, float dx, float dy, float dz) {
    if (!velocity.vectors.data || velocity.vectors.count <= 0) return 0;
    return max_rate(velocity.vectors.data, static_cast<std::size_t>(velocity.vectors.count), [&](const Vec3& w) {
        return std::fabs(double(w.x)) / double(dx) + std::fabs(double(w.y)) / double(dy) +
               std::fabs(double(w.z)) / double(dz);
    });
}

int substep_count(float dt, double rate, float cfl, const char* what) {
    if (!(cfl > 0)) return 1;
    if (!std::isfinite(rate))
        throw MeshError(std::string(what) + ": the velocity field holds a value that is not a finite number");
    const double want = double(dt) * rate / double(cfl);
    // The negated <= also refuses a NaN, and the test comes before the cast to int, which is
    // undefined for a value that does not fit.
    if (!(want <= double(max_substeps)))
        throw MeshError(std::string(what) + ": the velocity field is too fast for a stable step (more than " +
                        std::to_string(max_substeps) + " sub-steps per time step)");
    // With dt = 1, rate = 2.5 and cfl = 0.9, want is about 2.78 and n is 3: two sub-steps would
    // give 1.25, three give 0.83.
    int n = want > 1 ? static_cast<int>(std::ceil(want)) : 1;
    // The step uses dt / n rounded to float: make sure that is within the limit too, and
    // that no smaller count already is.
    while (n > 1 && double(substep_time(dt, n - 1)) * rate <= double(cfl)) --n;
    // Rounding dt / n to float can push the product just above cfl although the double quotient
    // fitted, so n climbs until it holds.
    while (double(substep_time(dt, n)) * rate > double(cfl)) {
        if (n >= max_substeps)
            throw MeshError(std::string(what) + ": the velocity field is too fast for a stable step (more than " +
                            std::to_string(max_substeps) + " sub-steps per time step)");
        ++n;
    }
    return n;
}

// Reads interior nodes and writes ghosts only, so the order of the loops does not matter; with nx
// = 1 both ghosts of a row copy the same node.
void hold_border_ghosts(PaddedArray2D& a) {
    const int nx = a.nx, ny = a.ny;
    if (nx < 1 || ny < 1 || !a.data) return;
    for (int j = 0; j < ny; ++j) {
        a.at(-1, j) = a.at(0, j);
        a.at(nx, j) = a.at(nx - 1, j);
    }
    for (int i = 0; i < nx; ++i) {
        a.at(i, -1) = a.at(i, 0);
        a.at(i, ny) = a.at(i, ny - 1);
    }
}

void hold_border_ghosts(PaddedArray3D& a) {
    const int nx = a.nx, ny = a.ny, nz = a.nz;
    if (nx < 1 || ny < 1 || nz < 1 || !a.data) return;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j) {
            a.at(-1, j, k) = a.at(0, j, k);
            a.at(nx, j, k) = a.at(nx - 1, j, k);
        }
    for (int k = 0; k < nz; ++k)
        for (int i = 0; i < nx; ++i) {
            a.at(i, -1, k) = a.at(i, 0, k);
            a.at(i, ny, k) = a.at(i, ny - 1, k);
        }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            a.at(i, j, -1) = a.at(i, j, 0);
            a.at(i, j, nz) = a.at(i, j, nz - 1);
        }
}

}  // namespace lumenfold
