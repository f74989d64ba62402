// A second, deliberately naive implementation of the 2D level-set numerics, written
// line by line from their rules (scan orders i outer / j inner, a full padded copy with
// the ghost fill for evolve, the whole-grid initial-front scan, values written at every
// update). The optimised library must agree with it bit for bit.
#pragma once

#include "model/ghost_fill.h"
#include "model/heaps.h"
#include "model/mesh.h"
#include "model/signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ref2d {

using namespace lumenfold;

// nx * ny floats, (i, j) at i * ny + j.
struct Grid {
    int nx = 0, ny = 0;
    std::vector<float> v;
    float& at(int i, int j) { return v[static_cast<std::size_t>(i) * ny + j]; }
    float at(int i, int j) const { return v[static_cast<std::size_t>(i) * ny + j]; }
};

inline Grid grid_of(const Ftn2D& f) {
    Grid g{f.values.nx, f.values.ny, {}};
    g.v.resize(static_cast<std::size_t>(g.nx) * g.ny);
    for (int i = 0; i < g.nx; ++i)
        for (int j = 0; j < g.ny; ++j) g.at(i, j) = f.values.at(i, j);
    return g;
}

// Distance march onto `out` (which must already be nx x ny); nodes not reached keep their values.
inline void distance(const Vec2Array& pts, const Mesh2D& m, Grid& out) {
    const int nx = m.nx, ny = m.ny;
    std::vector<std::uint8_t> state(static_cast<std::size_t>(nx) * ny, 2);
    std::vector<int> closest(static_cast<std::size_t>(nx) * ny, -1);
    auto S = [&](int i, int j) -> std::uint8_t& { return state[static_cast<std::size_t>(i) * ny + j]; };
    auto C = [&](int i, int j) -> int& { return closest[static_cast<std::size_t>(i) * ny + j]; };
    auto inside = [&](int i, int j) { return i >= 0 && i < nx && j >= 0 && j < ny; };
    MarchHeap<HeapEntry2D> heap;
    for (int n = 0; n < pts.count; ++n) {
        const Vec2& p = pts[n];
        if (std::isnan(p.x) || std::isnan(p.y)) continue;
        int a = m.index_x(p.x), b = m.index_y(p.y);
        for (int i = a; i <= a + 1; ++i)
            for (int j = b; j <= b + 1; ++j) {
                if (!inside(i, j)) continue;
                float X = m.coord_x(i), Y = m.coord_y(j);
                float d = std::sqrt((X - p.x) * (X - p.x) + (Y - p.y) * (Y - p.y));
                if (S(i, j) == 2 || !(d > out.at(i, j))) {
                    out.at(i, j) = d;
                    S(i, j) = 0;
                    C(i, j) = n;
                }
            }
    }
    const int di[4] = {-1, 1, 0, 0}, dj[4] = {0, 0, -1, 1};
    auto update = [&](int i, int j) {
        if (S(i, j) == 0) return;
        int best = -1;
        float best_sq = 0;
        float X = m.coord_x(i), Y = m.coord_y(j);
        for (int k = 0; k < 4; ++k) {
            int a = i + di[k], b = j + dj[k];
            if (!inside(a, b) || C(a, b) == -1) continue;
            const Vec2& p = pts[C(a, b)];
            float sq = (X - p.x) * (X - p.x) + (Y - p.y) * (Y - p.y);
            if (best < 0 || sq < best_sq) {
                best = C(a, b);
                best_sq = sq;
            }
        }
        if (best < 0) return;
        C(i, j) = best;
        out.at(i, j) = std::sqrt(best_sq);
        if (S(i, j) == 2) {
            S(i, j) = 1;
            heap.push(HeapEntry2D{i, j, out.at(i, j)});
        }
    };
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            bool any = false;
            for (int k = 0; k < 4; ++k) {
                int a = i + di[k], b = j + dj[k];
                if (inside(a, b) && S(a, b) == 0) any = true;
            }
            if (any) update(i, j);
        }
    while (heap.length() > 0) {
        HeapEntry2D e = heap.pop();
        for (int k = 0; k < 4; ++k) {
            int a = e.i + di[k], b = e.j + dj[k];
            if (inside(a, b) && S(a, b) != 0) update(a, b);
        }
        S(e.i, e.j) = 0;
    }
}

inline Grid flood_level(const Grid& d, const Mesh2D& m) {
    const int nx = m.nx, ny = m.ny;
    std::vector<std::uint8_t> tag(static_cast<std::size_t>(nx) * ny, 0);
    auto T = [&](int i, int j) -> std::uint8_t& { return tag[static_cast<std::size_t>(i) * ny + j]; };
    TagHeap<HeapEntry2D> heap;
    for (int j : {0, ny - 1})
        for (int i = 0; i < nx; ++i) {
            T(i, j) = 1;
            heap.push(HeapEntry2D{i, j, d.at(i, j)});
        }
    for (int i : {0, nx - 1})
        for (int j = 1; j <= ny - 1; ++j) {
            T(i, j) = 1;
            heap.push(HeapEntry2D{i, j, d.at(i, j)});
        }
    float h = m.dx > m.dy ? m.dx : m.dy;
    const int di[4] = {-1, 1, 0, 0}, dj[4] = {0, 0, -1, 1};
    bool stop = false;
    while (!stop && heap.length() > 0) {
        HeapEntry2D e = heap.pop();
        float f = e.key;
        if (!(f > h)) break;
        T(e.i, e.j) = 2;
        for (int k = 0; k < 4 && !stop; ++k) {
            int a = e.i + di[k], b = e.j + dj[k];
            if (a < 0 || a >= nx || b < 0 || b >= ny || T(a, b) != 0) continue;
            if (!(d.at(a, b) < f)) {
                stop = true;
                break;
            }
            T(a, b) = 1;
            heap.push(HeapEntry2D{a, b, d.at(a, b)});
        }
    }
    Grid phi{nx, ny, std::vector<float>(static_cast<std::size_t>(nx) * ny)};
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) phi.at(i, j) = T(i, j) == 2 ? -1.0f : 1.0f;
    return phi;
}

inline void contour(Grid& phi, const Mesh2D& m, Vec2Array& pts) {
    const int nx = m.nx, ny = m.ny;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            if (phi.at(i, j) != 0) continue;
            if (i < nx - 1 && phi.at(i + 1, j) != 0) phi.at(i, j) = 0.2f * phi.at(i + 1, j);
            else if (j < ny - 1 && phi.at(i, j + 1) != 0) phi.at(i, j) = 0.2f * phi.at(i, j + 1);
        }
    for (int i = 0; i < nx - 1; ++i)
        for (int j = 0; j < ny - 1; ++j) {
            float x0 = m.coord_x(i), x1 = m.coord_x(i + 1), y0 = m.coord_y(j), y1 = m.coord_y(j + 1);
            float a = phi.at(i, j), b = phi.at(i + 1, j), c = phi.at(i, j + 1), d = phi.at(i + 1, j + 1);
            Vec2 p[4];
            int n = 0;
            if (a * b < 0) p[n++].set(x0 - a * (x1 - x0) / (b - a), y0);
            if (a * c < 0) p[n++].set(x0, y0 - a * (y1 - y0) / (c - a));
            if (b * d < 0) p[n++].set(x1, y0 - b * (y1 - y0) / (d - b));
            if (c * d < 0) p[n++].set(x0 - c * (x1 - x0) / (d - c), y1);
            if (n == 2) {
                pts.push_back(p[0]);
                pts.push_back(p[1]);
            }
        }
}

inline void reinit(Grid& phi, const Mesh2D& m) {
    std::vector<std::uint8_t> mask(phi.v.size(), 1);
    for (std::size_t k = 0; k < phi.v.size(); ++k)
        if (phi.v[k] < 0) mask[k] = 0;
    Vec2Array pts;
    contour(phi, m, pts);
    distance(pts, m, phi);
    for (std::size_t k = 0; k < phi.v.size(); ++k)
        if (mask[k] == 0) phi.v[k] *= -1.0f;
}

// Central-difference gradient through a padded copy with filled ghosts: (gx, gy) per node.
inline std::vector<Vec2> grad(const Grid& f, const Mesh2D& m) {
    PaddedArray2D c;
    c.allocate(m.nx, m.ny);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) c.at(i, j) = f.at(i, j);
    c.boundary_kind = 1;
    fill_ghosts(c);
    std::vector<Vec2> g(static_cast<std::size_t>(m.nx) * m.ny);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j)
            g[static_cast<std::size_t>(i) * m.ny + j].set((c.at(i + 1, j) - c.at(i - 1, j)) / m.dx * 0.5f,
                                                          (c.at(i, j + 1) - c.at(i, j - 1)) / m.dy * 0.5f);
    return g;
}

// One upwind pass of time step h through a full padded copy; hold: the first ghost layer
// is the border node itself (the border rule of the stable step), otherwise the linear fill.
inline void evolve_pass(Grid& phi, const std::vector<Vec2>& vel, const Mesh2D& m, float h, bool hold) {
    PaddedArray2D c;
    c.allocate(m.nx, m.ny);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) c.at(i, j) = phi.at(i, j);
    c.boundary_kind = 1;
    fill_ghosts(c);
    if (hold) {
        for (int j = 0; j < m.ny; ++j) c.at(-1, j) = c.at(0, j), c.at(m.nx, j) = c.at(m.nx - 1, j);
        for (int i = 0; i < m.nx; ++i) c.at(i, -1) = c.at(i, 0), c.at(i, m.ny) = c.at(i, m.ny - 1);
    }
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) {
            float u = vel[static_cast<std::size_t>(i) * m.ny + j].x, v = vel[static_cast<std::size_t>(i) * m.ny + j].y;
            float Dx = u > 0 ? c.at(i, j) - c.at(i - 1, j) : c.at(i + 1, j) - c.at(i, j);
            phi.at(i, j) -= Dx * h * u / m.dx;
            float Dy = v > 0 ? c.at(i, j) - c.at(i, j - 1) : c.at(i, j + 1) - c.at(i, j);
            phi.at(i, j) -= Dy * h * v / m.dy;
        }
}

// The step as first described: one pass of h = min(dx, dy), linear ghosts.
inline void evolve(Grid& phi, const std::vector<Vec2>& vel, const Mesh2D& m) {
    float h = m.dx;
    if (m.dy < m.dx) h = m.dy;
    evolve_pass(phi, vel, m, h, false);
}

// The stable step: the smallest n, counted up from 1, with float(dt / n) times the largest
// |u|/dx + |v|/dy at most cfl, then n passes of dt / n under the border rule. Returns n.
inline int evolve_stable(Grid& phi, const std::vector<Vec2>& vel, const Mesh2D& m, float cfl) {
    float dt = m.dx;
    if (m.dy < m.dx) dt = m.dy;
    double rate = 0;
    for (const Vec2& w : vel) rate = std::max(rate, std::fabs(double(w.x)) / m.dx + std::fabs(double(w.y)) / m.dy);
    int n = 1;
    while (double(n == 1 ? dt : dt / float(n)) * rate > cfl) ++n;
    const float h = n == 1 ? dt : dt / float(n);
    for (int s = 0; s < n; ++s) evolve_pass(phi, vel, m, h, true);
    return n;
}

}  // namespace ref2d
