#include "levelset2d/level_function.h"

#include "levelset2d/grid_checks.h"
#include "levelset2d/reinitialize.h"
#include "model/errors.h"
#include "model/ghost_fill.h"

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

void TagFlood2D::run(const Ftn2D& d) {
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
    while (heap.length() > 0) {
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

void init_level_function(const Ftn2D& distance, Ftn2D& level) {
    TagFlood2D flood;
    flood.run(distance);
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
    reinitialize(level);
}

void evolve(Ftn2D& level, const Vf2D& velocity) {
    check_function(level, "evolve");
    const Mesh2D& m = level.mesh;
    const int nx = m.nx, ny = m.ny;
    if (velocity.vectors.nx != nx || velocity.vectors.ny != ny || !velocity.vectors.data)
        throw MeshError("evolve: the velocity field has " + std::to_string(velocity.vectors.nx) + " x " +
                        std::to_string(velocity.vectors.ny) + " vectors but the level function " +
                        std::to_string(nx) + " x " + std::to_string(ny) + " nodes");
    const float dx = m.dx, dy = m.dy;
    const float h = dy < dx ? dy : dx;

    // Every node reads only values from before the step, so the nodes may be visited in
    // any order: rows in memory order, keeping the old values of the previous, current and
    // next rows. Their ends hold the first ghost layer exactly as the linear ghost fill
    // computes it (2 v(0) - v(1) and 2 v(n-1) - v(n-2), along x within a row and along y
    // within a column), which is all a one-cell upwind stencil reads.
    const std::size_t w = static_cast<std::size_t>(nx) + 2;
    std::vector<float> buf(3 * w);
    float* prev = buf.data() + 1;
    float* cur = prev + w;
    float* next = cur + w;
    auto load_row = [&](float* dst, int j) {
        const float* src = &level.values.at(0, j);
        for (int i = 0; i < nx; ++i) dst[i] = src[i];
    };
    auto x_ghosts = [&](float* r) {
        r[-1] = 2.0f * r[0] - r[1];
        r[nx] = 2.0f * r[nx - 1] - r[nx - 2];
    };
    load_row(cur, 0);
    load_row(next, 1);
    for (int i = 0; i < nx; ++i) prev[i] = 2.0f * cur[i] - next[i];
    const Vec2* vel = velocity.vectors.data;
    const std::ptrdiff_t vs = ny;
    for (int j = 0; j < ny; ++j) {
        if (j > 0) {
            float* t = prev;
            prev = cur;
            cur = next;
            next = t;
            if (j + 1 < ny) load_row(next, j + 1);
            else
                for (int i = 0; i < nx; ++i) next[i] = 2.0f * cur[i] - prev[i];
        }
        x_ghosts(cur);
        float* phi = &level.values.at(0, j);
        const Vec2* vj = vel + j;
        for (int i = 0; i < nx; ++i) {
            const float u = vj[i * vs].x, v = vj[i * vs].y;
            const float ddx = u > 0 ? cur[i] - cur[i - 1] : cur[i + 1] - cur[i];
            float p = phi[i];
            p -= ddx * h * u / dx;
            const float ddy = v > 0 ? cur[i] - prev[i] : next[i] - cur[i];
            p -= ddy * h * v / dy;
            phi[i] = p;
        }
    }
}

}  // namespace lumenfold
