#include "levelset2d/smooth_flow2d.h"

#include "levelset2d/grid_checks.h"
#include "model/errors.h"
#include "model/ghost_fill.h"
#include "model/stable_step.h"
#include "model/step_team.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <string>

namespace lumenfold {

int smooth_evolve(Ftn2D& level, const Vf2D& velocity, const Ftn2D& distance, const SmoothFlow2DOptions& o) {
    const char* what = "smooth flow";
    levelset2d_detail::check_function(level, what);
    levelset2d_detail::check_function(distance, what);
    const Mesh2D& m = level.mesh;
    const int nx = m.nx, ny = m.ny;
    if (distance.mesh.nx != nx || distance.mesh.ny != ny)
        throw MeshError("smooth flow: the distance function has " + std::to_string(distance.mesh.nx) + " x " +
                        std::to_string(distance.mesh.ny) + " nodes, the level function " + std::to_string(nx) + " x " +
                        std::to_string(ny));
    if (velocity.vectors.nx != nx || velocity.vectors.ny != ny || !velocity.vectors.data)
        throw MeshError("smooth flow: the velocity field has " + std::to_string(velocity.vectors.nx) + " x " +
                        std::to_string(velocity.vectors.ny) + " vectors, the level function " + std::to_string(nx) +
                        " x " + std::to_string(ny) + " nodes");
    if (!(o.cfl > 0 && o.cfl <= 1))
        throw MeshError("smooth flow: the stability factor must lie in (0, 1], got " + std::to_string(o.cfl));

    const float dx = m.dx, dy = m.dy;
    const float dt = dy < dx ? dy : dx;
    const double diffusive = 2.0 / (double(dx) * dx) + 2.0 / (double(dy) * dy);
    double max_rate = 0;
    bool finite = true;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            const Vec2 v = velocity.vectors.at(i, j);
            // Evolve's advective rate (in double, as it computes it) plus the diffusive one.
            const double rate = std::fabs(double(v.x)) / double(dx) + std::fabs(double(v.y)) / double(dy) +
                                double(distance.values.at(i, j)) * diffusive;
            if (!std::isfinite(rate)) finite = false;
            else max_rate = std::max(max_rate, rate);
        }
    const int n = substep_count(dt, finite ? max_rate : HUGE_VAL, o.cfl, what);
    const float dts = substep_time(dt, n);

    // Ping-pong between two padded copies: each sub-step reads one (ghosts extrapolated)
    // and writes the other's interior; the last one is copied back.
    PaddedArray2D buf[2];
    levelset2d_detail::check_bytes(2 * level.values.cell_count() * sizeof(float), what);
    buf[0].allocate(nx, ny);
    buf[1].allocate(nx, ny);
    buf[0].copy_cells_from(level.values.data);
    buf[0].boundary_kind = buf[1].boundary_kind = 1;
    fill_ghosts(buf[0]);

    const float hx = 0.5f / dx, hy = 0.5f / dy;
    const float ix = 1.0f / (dx * dx), iy = 1.0f / (dy * dy), ixy = 0.25f / (dx * dy);
    const std::ptrdiff_t rs = buf[0].row_stride();
    auto row = [&](const float* c, float* out, int j) {
        for (int i = 0; i < nx; ++i) {
            const std::ptrdiff_t at = buf[0].index(i, j);
            const Vec2 vel = velocity.vectors.at(i, j);
            const float u = vel.x, v = vel.y;
            const float cc = c[at], xm = c[at - 1], xp = c[at + 1], ym = c[at - rs], yp = c[at + rs];
            // Convection, as Evolve: an upwind neighbour beyond the border is the node itself.
            const float Dx = u > 0 ? (i > 0 ? cc - xm : cc - cc) : (i < nx - 1 ? xp - cc : cc - cc);
            const float Dy = v > 0 ? (j > 0 ? cc - ym : cc - cc) : (j < ny - 1 ? yp - cc : cc - cc);
            float val = cc - Dx * dts * u / dx;
            val = val - Dy * dts * v / dy;
            // Distance-weighted curvature times |grad phi|, central differences.
            const float px = (xp - xm) * hx, py = (yp - ym) * hy;
            const float pxx = (xp - 2.0f * cc + xm) * ix, pyy = (yp - 2.0f * cc + ym) * iy;
            const float pxy = (c[at + 1 + rs] - c[at + 1 - rs] - c[at - 1 + rs] + c[at - 1 - rs]) * ixy;
            const float num = pxx * py * py - 2.0f * px * py * pxy + pyy * px * px;
            val += dts * distance.values.at(i, j) * (num / (px * px + py * py + 1e-12f));
            out[at] = val;
        }
    };

    // Rows in chunks from a shared counter. When every thread has finished a sub-step, the
    // barrier's completion (on one thread, the others waiting) extrapolates the new ghosts
    // and swaps the buffers. Which thread does a row changes no value.
    constexpr int chunk = 8;
    const std::size_t chunks = static_cast<std::size_t>((ny + chunk - 1) / chunk);
    const unsigned threads = team_size(o.threads, static_cast<std::size_t>(nx) * ny < 65536 ? 1 : chunks);
    std::atomic<std::size_t> taken{0};
    int cur = 0;  // the buffer holding the values before the current sub-step
    auto next_step = [&]() noexcept {
        fill_ghosts(buf[1 - cur]);
        cur = 1 - cur;
        taken.store(0, std::memory_order_relaxed);
    };
    std::barrier sync(static_cast<std::ptrdiff_t>(threads), next_step);
    auto work = [&]() {
        for (int step = 0; step < n; ++step) {
            const float* c = buf[cur].data;
            float* out = buf[1 - cur].data;
            for (std::size_t k; (k = taken.fetch_add(1, std::memory_order_relaxed)) < chunks;)
                for (int j = static_cast<int>(k) * chunk, e = std::min(ny, j + chunk); j < e; ++j) row(c, out, j);
            sync.arrive_and_wait();
        }
    };
    run_team(threads, sync, work);
    for (int j = 0; j < ny; ++j) std::copy(&buf[cur].at(0, j), &buf[cur].at(0, j) + nx, &level.values.at(0, j));
    return n;
}

}  // namespace lumenfold
