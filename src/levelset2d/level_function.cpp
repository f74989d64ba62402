#include "levelset2d/level_function.h"

#include "levelset2d/evolve_rows.h"
#include "levelset2d/grid_checks.h"
#include "levelset2d/reinitialize.h"
#include "model/errors.h"
#include "model/ghost_fill.h"
#include "model/stable_step.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace lumenfold {

using levelset2d_detail::check_function;

void gradient(Ftn2D& f, Vf2D& field) {
    check_function(f, "gradient");
    const Mesh2D m = f.mesh;
    const int nx = m.nx, ny = m.ny;
    field.mesh = m;
    field.vectors.allocate(nx, ny);
    Text name(f.name);
    name.append(" gradient");
    field.name = name;
    f.values.boundary_kind = 1;
    fill_ghosts(f.values);

    const float dx = m.dx, dy = m.dy;
    const PaddedArray2D& v = f.values;
    const std::ptrdiff_t row = v.row_stride();
    // i outer so the field is written in its own order; the four reads per node stay
    // within three rows of the padded array, which the cache keeps from one i to the next.
    for (int i = 0; i < nx; ++i) {
        Vec2* out = &field.vectors.at(i, 0);
        const float* c = v.data + v.index(i, 0);
        for (int j = 0; j < ny; ++j, c += row) {
            out[j].x = (c[1] - c[-1]) / dx * 0.5f;
            out[j].y = (c[row] - c[-row]) / dy * 0.5f;
        }
    }
}

void TagFlood2D::run(const Ftn2D& d, const WorkContext& ctx) {
    check_function(d, "level function initialisation");
    mesh = d.mesh;
    const int nx = mesh.nx, ny = mesh.ny;
    tags.resize(nx, ny);
    heap.clear();
    distance = &d.values;
    end = End::heap_empty;
    last_i = last_j = -1;

    auto queue = [&](int i, int j) {
        *tags.at(i, j) = queued;
        heap.push(HeapEntry2D{i, j, distance->at(i, j)});
    };
    for (int j : {0, ny - 1})
        for (int i = 0; i < nx; ++i) queue(i, j);
    for (int i : {0, nx - 1})
        for (int j = 1; j <= ny - 1; ++j) queue(i, j);

    const float h = mesh.dx < mesh.dy ? mesh.dy : mesh.dx;
    const std::size_t nodes = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    std::size_t popped = 0;
    while (heap.length() > 0) {
        if (++popped % check_interval == 0) ctx.check(popped, nodes);
        const HeapEntry2D e = heap.pop();
        const float f = e.key;
        if (!(f > h)) {
            end = End::threshold;
            break;
        }
        *tags.at(e.i, e.j) = outside;
        last_i = e.i;
        last_j = e.j;
        const int ni[4] = {e.i - 1, e.i + 1, e.i, e.i};
        const int nj[4] = {e.j, e.j, e.j - 1, e.j + 1};
        for (int k = 0; k < 4; ++k) {
            const int i = ni[k], j = nj[k];
            if (i < 0 || i >= nx || j < 0 || j >= ny || *tags.at(i, j) != untouched) continue;
            const float dn = distance->at(i, j);
            if (!(dn < f)) {
                end = End::uphill;
                distance = nullptr;
                return;
            }
            *tags.at(i, j) = queued;
            heap.push(HeapEntry2D{i, j, dn});
        }
    }
    distance = nullptr;
}

void init_level_function(const Ftn2D& distance, Ftn2D& level, const WorkContext& ctx) {
    TagFlood2D flood;
    flood.run(distance, ctx);
    const Mesh2D m = flood.mesh;
    const int nx = m.nx, ny = m.ny;
    level.mesh = m;
    if (level.values.nx != nx || level.values.ny != ny || !level.values.data) {
        level.values.release();
        level.values.allocate(nx, ny);
    }
    for (int j = 0; j < ny; ++j) {
        float* row = &level.values.at(0, j);
        for (int i = 0; i < nx; ++i) row[i] = *flood.tags.at(i, j) == TagFlood2D::outside ? -1.0f : 1.0f;
    }
    reinitialize(level, ctx);
}

namespace {
void evolve_once(Ftn2D& level, const Vf2D& velocity, float h, bool hold, const WorkContext& ctx);
}

int evolve(Ftn2D& level, const Vf2D& velocity, float cfl, const WorkContext& ctx) {
    const StepScope scope(ctx, "evolve");
    check_function(level, "evolve");
    const Mesh2D& m = level.mesh;
    const int nx = m.nx, ny = m.ny;
    if (velocity.vectors.nx != nx || velocity.vectors.ny != ny || !velocity.vectors.data)
        throw MeshError("evolve: the velocity field has " + std::to_string(velocity.vectors.nx) + " x " +
                        std::to_string(velocity.vectors.ny) + " vectors but the level function " + std::to_string(nx) +
                        " x " + std::to_string(ny) + " nodes");
    const float dx = m.dx, dy = m.dy;
    const float dt = dy < dx ? dy : dx;
    const int n = substep_count(dt, max_advection_rate(velocity, dx, dy), cfl, "evolve");
    const float h = substep_time(dt, n);
    const bool hold = cfl > 0;  // the border rule goes with the sub-steps
    for (int s = 0; s < n; ++s) {
        evolve_once(level, velocity, h, hold, ctx);
        ctx.check(static_cast<std::size_t>(s) + 1, static_cast<std::size_t>(n));
    }
    return n;
}

namespace {

// One upwind pass with time step h; hold: an upwind neighbour outside the grid is the
// border node itself, otherwise the linearly extrapolated ghost.
void evolve_once(Ftn2D& level, const Vf2D& velocity, float h, bool hold, const WorkContext& ctx) {
    const Mesh2D& m = level.mesh;
    const int nx = m.nx, ny = m.ny;
    const float dx = m.dx, dy = m.dy;

    // Every node reads only values from before the step, so nodes may be done in any order
    // and on several threads. Instead of a padded copy of the whole function, the grid is
    // done in bands of rows (one per thread) and, within a band, in tiles of 64 x 128 nodes,
    // left to right, top to bottom, keeping old copies of exactly the values a later tile
    // still needs: the column left of the tile and the row above it. The rows next to a
    // band that another band writes are copied before any band starts. The velocity is
    // stored (i, j) at i*ny + j, so each tile gathers its vectors into rows first; tiles keep
    // that gather within a few pages. The first ghost layer, all a one-cell upwind stencil
    // reads, is computed exactly as the linear ghost fill does: 2 v(0) - v(1) and
    // 2 v(n-1) - v(n-2), along x in a row, along y in a column; or, under the border rule,
    // as the border value itself (upwind_ghost).
    constexpr int tile_w = 64, tile_h = 128;
    const std::size_t w = static_cast<std::size_t>(nx);
    auto row = [&](int j) { return &level.values.at(0, j); };
    std::vector<float> ghost_lo(w), ghost_hi(w);
    for (int i = 0; i < nx; ++i) {
        ghost_lo[static_cast<std::size_t>(i)] = upwind_ghost(row(0)[i], row(1)[i], hold);
        ghost_hi[static_cast<std::size_t>(i)] = upwind_ghost(row(ny - 1)[i], row(ny - 2)[i], hold);
    }

    const int bands = ctx.bands(std::int64_t(nx) * ny, ny);
    std::vector<int> first(static_cast<std::size_t>(bands) + 1);
    for (int b = 0; b <= bands; ++b)
        first[static_cast<std::size_t>(b)] = static_cast<int>(std::int64_t(ny) * b / bands);
    // Per band: the old row above it (later the old row above the current tile row), the
    // old row below it, two old copies of a tile row with their left and right neighbours,
    // the old column left of the current tile, and the gathered velocity of a tile.
    const std::size_t per_band = 2 * w + 2 * (tile_w + 2) + tile_h + 2 * tile_w * tile_h;
    std::vector<float> work(per_band * static_cast<std::size_t>(bands));  // before any thread starts
    for (int b = 0; b < bands; ++b) {
        float* above = work.data() + per_band * static_cast<std::size_t>(b);
        float* below = above + w;
        const int j0 = first[static_cast<std::size_t>(b)], j1 = first[static_cast<std::size_t>(b) + 1];
        const float* a = j0 == 0 ? ghost_lo.data() : row(j0 - 1);
        const float* z = j1 == ny ? ghost_hi.data() : row(j1);
        std::copy(a, a + w, above);
        std::copy(z, z + w, below);
    }

    const Vec2* vel = velocity.vectors.data;
    auto band = [&](int b) {
        const int j0 = first[static_cast<std::size_t>(b)], j1 = first[static_cast<std::size_t>(b) + 1];
        float* above = work.data() + per_band * static_cast<std::size_t>(b);
        const float* below = above + w;
        float* cur_buf[2] = {above + 2 * w + 1, above + 2 * w + tile_w + 3};
        float* left = above + 2 * w + 2 * (tile_w + 2);
        float* us = left + tile_h;
        float* vs = us + tile_w * tile_h;
        for (int g0 = j0; g0 < j1; g0 += tile_h) {
            const int rows = std::min(tile_h, j1 - g0);
            for (int i0 = 0; i0 < nx; i0 += tile_w) {
                const int cw = std::min(tile_w, nx - i0);
                // Asked once per tile of at most 64 x 128 nodes; the percentage is this band's.
                ctx.check(static_cast<std::size_t>(g0 - j0) * w + static_cast<std::size_t>(i0) * rows,
                          static_cast<std::size_t>(j1 - j0) * w);
                levelset2d_detail::gather_tile(&vel[0].x, ny, i0, cw, g0, rows, us, vs, tile_w);
                const float* prev = above + i0;
                for (int r = 0; r < rows; ++r) {
                    const int j = g0 + r;
                    float* cur = cur_buf[r & 1];
                    float* phi = row(j) + i0;
                    std::copy(phi, phi + cw, cur);
                    cur[-1] = i0 == 0 ? upwind_ghost(cur[0], cur[1], hold) : left[r];
                    cur[cw] = i0 + cw < nx ? phi[cw] : upwind_ghost(cur[cw - 1], cur[cw - 2], hold);
                    left[r] = cur[cw - 1];
                    const float* next = j + 1 < j1 ? row(j + 1) + i0 : below + i0;
                    levelset2d_detail::evolve_row(levelset2d_detail::EvolveRow{prev, cur, next, us + r * tile_w,
                                                                               vs + r * tile_w, phi, cw, h, dx, dy});
                    prev = cur;
                }
                // The old last row of this tile row is the row above the next one.
                std::copy(prev, prev + cw, above + i0);
            }
        }
    };
    ctx.tasks(bands, band);
}

}  // namespace

}  // namespace lumenfold
