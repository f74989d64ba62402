#include "levelset2d/distance2d.h"

#include "levelset2d/grid_checks.h"
#include "model/mesh_guard.h"

#include <algorithm>
#include <cmath>

namespace lumenfold {

namespace {
// Squared distance in float, in the order the march and the seeding both use, so that a
// node's value is always the same function of the node and its closest point.
inline float dist_sq(float x, float y, const Vec2& p) {
    float ex = x - p.x;
    float ey = y - p.y;
    return ex * ex + ey * ey;
}
}  // namespace

void Distance2D::compute(const Pts2D& pts, const Mesh2D& m, Ftn2D& target) {
    levelset2d_detail::check_grid(m, "distance function");
    const int nx = m.nx, ny = m.ny;
    const std::uint64_t ring = std::uint64_t(nx + 2) * std::uint64_t(ny + 2);
    const bool reuse = target.values.nx == nx && target.values.ny == ny && target.values.data;
    levelset2d_detail::check_bytes(ring * (sizeof(std::uint8_t) + sizeof(std::int32_t)) +
                                       (reuse ? 0 : padded_bytes(m)),
                                   "the distance function");

    // Preparation.
    mesh = m;
    out = &target.values;
    points = &pts.points;
    heap.clear();
    stride = nx + 2;
    state.assign(ring, far);
    closest.assign(ring, -1);
    for (int i = -1; i <= nx; ++i) {
        state[static_cast<std::size_t>(i + 1)] = border;
        state[static_cast<std::size_t>((ny + 1) * stride + i + 1)] = border;
    }
    for (int j = 0; j < ny; ++j) {
        state[static_cast<std::size_t>((j + 1) * stride)] = border;
        state[static_cast<std::size_t>((j + 1) * stride + nx + 1)] = border;
    }
    xs.resize(static_cast<std::size_t>(nx));
    ys.resize(static_cast<std::size_t>(ny));
    for (int i = 0; i < nx; ++i) xs[static_cast<std::size_t>(i)] = mesh.coord_x(i);
    for (int j = 0; j < ny; ++j) ys[static_cast<std::size_t>(j)] = mesh.coord_y(j);

    target.mesh = m;
    if (!reuse) {
        target.values.release();
        target.values.allocate(nx, ny);
    }

    seed(pts);
    initial_front();
    march();
    write_values();

    // The tables and the heap buffer live for one computation only.
    std::vector<std::uint8_t>().swap(state);
    std::vector<std::int32_t>().swap(closest);
    std::vector<float>().swap(xs);
    std::vector<float>().swap(ys);
    heap.clear();
    points = nullptr;
    out = nullptr;
}

void Distance2D::seed(const Pts2D& pts) {
    const int nx = mesh.nx, ny = mesh.ny;
    for (int n = 0; n < pts.points.count; ++n) {
        const Vec2& p = pts.points[n];
        if (std::isnan(p.x) || std::isnan(p.y)) continue;
        const int a = mesh.index_x(p.x), b = mesh.index_y(p.y);
        for (int i = a; i <= a + 1; ++i) {
            if (i < 0 || i >= nx) continue;
            for (int j = b; j <= b + 1; ++j) {
                if (j < 0 || j >= ny) continue;
                const float d = std::sqrt(dist_sq(xs[static_cast<std::size_t>(i)], ys[static_cast<std::size_t>(j)], p));
                const std::ptrdiff_t k = (j + 1) * stride + i + 1;
                float& v = out->at(i, j);
                if (state[static_cast<std::size_t>(k)] == far || !(d > v)) {
                    v = d;
                    state[static_cast<std::size_t>(k)] = known;
                    closest[static_cast<std::size_t>(k)] = n;
                }
            }
        }
    }
}

void Distance2D::initial_front() {
    // The front is every node with a known neighbour, updated in scan order (i outer, j
    // inner). Only seeds are known here, so the nodes next to them are gathered and sorted
    // into that order instead of scanning the whole grid.
    const int nx = mesh.nx, ny = mesh.ny;
    std::vector<std::int64_t> front;
    for (int n = 0; n < points->count; ++n) {
        const Vec2& p = (*points)[n];
        if (std::isnan(p.x) || std::isnan(p.y)) continue;
        const int a = mesh.index_x(p.x), b = mesh.index_y(p.y);
        for (int i = a - 1; i <= a + 2; ++i) {
            if (i < 0 || i >= nx) continue;
            for (int j = b - 1; j <= b + 2; ++j) {
                if (j < 0 || j >= ny) continue;
                if (state[static_cast<std::size_t>((j + 1) * stride + i + 1)] == known) continue;
                front.push_back(std::int64_t(i) * ny + j);
            }
        }
    }
    std::sort(front.begin(), front.end());
    front.erase(std::unique(front.begin(), front.end()), front.end());
    for (std::int64_t key : front) {
        const int i = static_cast<int>(key / ny), j = static_cast<int>(key % ny);
        const std::ptrdiff_t k = (j + 1) * stride + i + 1;
        if (state[static_cast<std::size_t>(k - 1)] == known || state[static_cast<std::size_t>(k + 1)] == known ||
            state[static_cast<std::size_t>(k - stride)] == known || state[static_cast<std::size_t>(k + stride)] == known)
            update(k, i, j);
    }
}

void Distance2D::update(std::ptrdiff_t k, int i, int j) {
    std::uint8_t& s = state[static_cast<std::size_t>(k)];
    if (s == known || s == border) return;
    const std::int32_t* c = closest.data();
    const std::int32_t cand[4] = {c[k - 1], c[k + 1], c[k - stride], c[k + stride]};
    const float x = xs[static_cast<std::size_t>(i)], y = ys[static_cast<std::size_t>(j)];
    std::int32_t best = -1;
    float best_sq = 0;
    for (std::int32_t q : cand) {
        if (q < 0) continue;
        const float sq = dist_sq(x, y, points->data[q]);
        if (best < 0 || sq < best_sq) {
            best = q;
            best_sq = sq;
        }
    }
    if (best < 0) return;
    closest[static_cast<std::size_t>(k)] = best;
    if (s == far) {
        s = trial;
        heap.push(HeapEntry2D{i, j, std::sqrt(best_sq)});
    }
}

void Distance2D::march() {
    std::uint8_t* st = state.data();
    while (heap.length() > 0) {
        const HeapEntry2D e = heap.pop();
        const std::ptrdiff_t k = (e.j + 1) * stride + e.i + 1;
        update(k - 1, e.i - 1, e.j);
        update(k + 1, e.i + 1, e.j);
        update(k - stride, e.i, e.j - 1);
        update(k + stride, e.i, e.j + 1);
        st[k] = known;
    }
}

void Distance2D::write_values() {
    // A node's value is the distance to the point it carries; writing it once here, in
    // memory order, gives the same floats as writing it at every update.
    const int nx = mesh.nx, ny = mesh.ny;
    for (int j = 0; j < ny; ++j) {
        const std::int32_t* c = closest.data() + (j + 1) * stride + 1;
        float* v = &out->at(0, j);
        const float y = ys[static_cast<std::size_t>(j)];
        for (int i = 0; i < nx; ++i)
            if (c[i] >= 0) v[i] = std::sqrt(dist_sq(xs[static_cast<std::size_t>(i)], y, points->data[c[i]]));
    }
}

}  // namespace lumenfold
