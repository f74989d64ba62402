/*
 * Computes the distance from grid nodes to a set of 2D points by spreading point indices rather
 * than distances. compute builds the tables, seed gives the nodes around each point their nearest
 * point, and fast_march then calls back through Rule, whose updates let a node adopt a point from
 * its neighbours. write_values finally turns the carried indices into distances. These steps share
 * cells, the coordinate tables and the output array, so all of them must be set up before seed
 * runs and released only after write_values.
 */
#include "levelset2d/distance2d.h"

#include "levelset2d/grid_checks.h"
#include "model/errors.h"
#include "model/mesh_guard.h"
#include "model/fast_march.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// The 2D march's rule: the front is every face neighbour of a seed that is not known
// itself (ring words are never marked), an update takes, among the points of the four
// neighbours ((i-1, j), (i+1, j), (i, j-1), (i, j+1)), the first strictly nearest one;
// no limit.
struct Distance2D::Rule {
    Distance2D& w;

    // Keys run y fastest (i * ny + j) while cells runs x fastest with a ring around it. With nx =
    // 5 and ny = 4 the stride is 7, and key 9 is node (2, 1), at word 2 * 7 + 3 = 17.
    std::ptrdiff_t word_of(std::size_t key) const {
        const std::size_t ny = static_cast<std::size_t>(w.mesh.ny);
        return static_cast<std::ptrdiff_t>(key % ny + 1) * w.stride + static_cast<std::ptrdiff_t>(key / ny) + 1;
    }
    void mark_front(std::uint32_t key, FrontBitmap& front) const {
        const int ny = w.mesh.ny;
        const int i = static_cast<int>(key / static_cast<std::uint32_t>(ny)),
                  j = static_cast<int>(key % static_cast<std::uint32_t>(ny));
        const std::ptrdiff_t k = (j + 1) * w.stride + i + 1;
        auto mark = [&](std::ptrdiff_t at, int ni, int nj) {
            const std::uint32_t s = w.cells[static_cast<std::size_t>(at)] >> state_shift;
            // The border test must come before the mark: beside the grid's edge ni or nj can be -1
            // or one past the end, which would give a wrong bitmap index.
            if (s == known || s == border) return;
            front.mark(static_cast<std::size_t>(ni) * static_cast<std::size_t>(ny) + static_cast<std::size_t>(nj));
        };
        mark(k - 1, i - 1, j);
        mark(k + 1, i + 1, j);
        mark(k - w.stride, i, j - 1);
        mark(k + w.stride, i, j + 1);
    }
    // The heap argument goes unused because update pushes to the object's own heap, the one
    // compute passes to fast_march.
    void front_update(std::size_t key, MarchHeap<HeapEntry2D, CompactStorage, SinkFromLeaf>&) const {
        const std::size_t ny = static_cast<std::size_t>(w.mesh.ny);
        w.update(word_of(key), static_cast<int>(key / ny), static_cast<int>(key % ny));
    }
    bool beyond(const HeapEntry2D&) const { return false; }
    void prefetch(const HeapEntry2D&) const {}
    void accept(const HeapEntry2D& e, MarchHeap<HeapEntry2D, CompactStorage, SinkFromLeaf>&) const {
        const std::ptrdiff_t k = (e.j + 1) * w.stride + e.i + 1;
        w.update(k - 1, e.i - 1, e.j);
        w.update(k + 1, e.i + 1, e.j);
        w.update(k - w.stride, e.i, e.j - 1);
        w.update(k + w.stride, e.i, e.j + 1);
        // The state known is 0, so masking off the top bits sets it and keeps the point index for
        // later neighbours and for write_values.
        w.cells[static_cast<std::size_t>(k)] &= point_mask;  // known
    }
};

void Distance2D::compute(const Pts2D& pts, const Mesh2D& m, Ftn2D& target, const WorkContext& ctx) {
    const StepScope step(ctx, "distance function");
    levelset2d_detail::check_grid(m, "distance function");
    // Words store the index plus one in 30 bits, with 0 for no point, so the count must fit below
    // the mask: at most 1073741822.
    if (pts.points.count > static_cast<int>(point_mask) - 1)
        throw ResourceError("distance function: " + std::to_string(pts.points.count) + " points are more than the " +
                            std::to_string(point_mask - 1) + " supported");
    const int nx = m.nx, ny = m.ny;
    const std::uint64_t ring = std::uint64_t(nx + 2) * std::uint64_t(ny + 2);
    const bool reuse = target.values.nx == nx && target.values.ny == ny && target.values.data;
    levelset2d_detail::check_bytes(ring * sizeof(std::uint32_t) + (reuse ? 0 : padded_bytes(m)),
                                   "the distance function");

    // Preparation.
    mesh = m;
    // Points at the array object, not at its storage, so it stays valid through the release and
    // allocate below.
    out = &target.values;
    points = &pts.points;
    heap.clear();
    seeds.clear();
    stride = nx + 2;
    cells.assign(ring, std::uint32_t(far) << state_shift);
    const std::uint32_t ring_word = std::uint32_t(border) << state_shift;
    // This loop covers the bottom and top rows with their corners, the next one the side columns.
    // For nx = 5 and ny = 4 the rows are words 0 to 6 and 35 to 41.
    for (int i = -1; i <= nx; ++i) {
        cells[static_cast<std::size_t>(i + 1)] = ring_word;
        cells[static_cast<std::size_t>((ny + 1) * stride + i + 1)] = ring_word;
    }
    for (int j = 0; j < ny; ++j) {
        cells[static_cast<std::size_t>((j + 1) * stride)] = ring_word;
        cells[static_cast<std::size_t>((j + 1) * stride + nx + 1)] = ring_word;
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
    {
        Rule rule{*this};
        fast_march(rule, heap, std::move(seeds), static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), ctx);
    }
    write_values();

    // The tables and the heap buffer live for one computation only.
    std::vector<std::uint32_t>().swap(cells);
    std::vector<float>().swap(xs);
    std::vector<float>().swap(ys);
    heap.release();
    points = nullptr;
    out = nullptr;
}

void Distance2D::seed(const Pts2D& pts) {
    const int nx = mesh.nx, ny = mesh.ny;
    for (int n = 0; n < pts.points.count; ++n) {
        const Vec2& p = pts.points[n];
        // A NaN distance makes d > v false, so without this test such a point could replace a
        // nearer one.
        if (std::isnan(p.x) || std::isnan(p.y)) continue;
        const int a = mesh.index_x(p.x), b = mesh.index_y(p.y);
        // An index of -1 leaves only column 0 of the block, and nx - 1 only the last column; the
        // same holds for rows.
        for (int i = a; i <= a + 1; ++i) {
            if (i < 0 || i >= nx) continue;
            for (int j = b; j <= b + 1; ++j) {
                if (j < 0 || j >= ny) continue;
                const float d = std::sqrt(dist_sq(xs[static_cast<std::size_t>(i)], ys[static_cast<std::size_t>(j)], p));
                std::uint32_t& w = cells[static_cast<std::size_t>((j + 1) * stride + i + 1)];
                float& v = out->at(i, j);
                // A far node is queued once, on its first point, and v is not read then, because a
                // reused target still holds old values. Later points compare with v; an equal
                // distance falls through and overwrites.
                if ((w >> state_shift) == far)
                    seeds.push_back(static_cast<std::uint32_t>(i) * static_cast<std::uint32_t>(ny) +
                                    static_cast<std::uint32_t>(j));
                else if (d > v) continue;  // known already, by a nearer point
                v = d;
                w = (std::uint32_t(known) << state_shift) | std::uint32_t(n + 1);
            }
        }
    }
}

inline void Distance2D::update(std::ptrdiff_t k, int i, int j) {
    std::uint32_t* w = cells.data() + k;
    const std::uint32_t s = *w >> state_shift;
    if (s == known || s == border) return;
    // Neighbours in any state are read, but border and untouched far words carry 0 and drop out.
    // The node's own current point is not a candidate.
    const std::uint32_t cand[4] = {w[-1] & point_mask, w[1] & point_mask, w[-stride] & point_mask,
                                   w[stride] & point_mask};
    const float x = xs[static_cast<std::size_t>(i)], y = ys[static_cast<std::size_t>(j)];
    const Vec2* p = points->data;  // words hold the point index plus one
    std::uint32_t best = 0;
    float best_sq = 0;
    for (std::uint32_t q : cand) {
        if (q == 0) continue;
        const float sq = dist_sq(x, y, p[q - 1]);
        // Squares are compared, so one square root per push is enough. Squares 4, none, 4, 1
        // choose the last neighbour; with 4, none, 4, none the first stays.
        if (best == 0 || sq < best_sq) {
            best = q;
            best_sq = sq;
        }
    }
    if (best == 0) return;
    // Only the step out of far pushes, so a node enters the heap once. A later update changes its
    // point but not its key; the final value is unaffected by that key, as write_values recomputes
    // it from the point.
    if (s == far) {
        *w = (std::uint32_t(trial) << state_shift) | best;
        heap.push(HeapEntry2D{i, j, std::sqrt(best_sq)});
    } else {
        *w = (std::uint32_t(trial) << state_shift) | best;
    }
}

void Distance2D::write_values() {
    // A node's value is the distance to the point it carries; writing it once here, in
    // memory order, gives the same floats as writing it at every update.
    const int nx = mesh.nx, ny = mesh.ny;
    const Vec2* p = points->data;
    for (int j = 0; j < ny; ++j) {
        const std::uint32_t* w = cells.data() + (j + 1) * stride + 1;
        float* v = &out->at(0, j);
        const float y = ys[static_cast<std::size_t>(j)];
        for (int i = 0; i < nx; ++i) {
            // A word without a point belongs to a node the march did not reach, and its value is
            // left as it was.
            const std::uint32_t q = w[i] & point_mask;
            if (q != 0) v[i] = std::sqrt(dist_sq(xs[static_cast<std::size_t>(i)], y, p[q - 1]));
        }
    }
}

}  // namespace lumenfold
