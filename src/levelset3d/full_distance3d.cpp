#include "levelset3d/full_distance3d.h"

#include "levelset3d/big_alloc.h"
#include "levelset3d/grid_limits.h"
#include "model/errors.h"

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumenfold {

// During the march every interior cell of phi's values holds a node word instead of a
// distance: the index of the node's nearest point (fixed), the same with bit 31 set
// (queued), or `word_unreached`; ghost cells hold `word_outside`, so neighbour visits need
// no bounds tests and every node's whole state sits in one array. A node's distance is
// always the distance to its nearest point, so the final pass turns words into distances.
namespace {
constexpr std::uint32_t word_unreached = 0xFFFFFFFFu, word_outside = 0xFFFFFFFDu, word_queued = 0x80000000u;
inline std::uint32_t load_word(const float* cells, std::ptrdiff_t i) {
    std::uint32_t w;
    std::memcpy(&w, cells + i, sizeof w);
    return w;
}
inline void store_word(float* cells, std::ptrdiff_t i, std::uint32_t w) { std::memcpy(cells + i, &w, sizeof w); }
inline bool is_fixed(std::uint32_t w) { return w < word_queued; }
// Fixed or queued: the node has a nearest point.
inline bool has_point(std::uint32_t w) { return w < word_outside; }
}  // namespace

// The whole-grid march's rule: the front is every unreached face neighbour of the seeds
// (ghost cells hold word_outside, so no bounds tests), an update takes the nearest of the
// six face neighbours' points (a later neighbour only when strictly nearer), no limit.
template <class Heap>
struct FullDistance3D::Rule {
    // Copies of the working object's fields, so that no store into the cells can be taken
    // for a change of them.
    explicit Rule(FullDistance3D& work)
        : ny(work.mesh_.ny),
          nz(work.mesh_.nz),
          rs(work.rs_),
          ss(work.ss_),
          origin(work.origin_),
          cells_end(static_cast<std::ptrdiff_t>(work.values_cells_)),
          pk(work.packing_),
          cells(work.values_),
          points(work.points_),
          cx(work.cx_),
          cy(work.cy_),
          cz(work.cz_) {}
    const int ny, nz;
    const std::ptrdiff_t rs, ss, origin, cells_end;
    const NodePacking pk;
    float* const cells;
    const Vec3* const points;
    const float* const cx;
    const float* const cy;
    const float* const cz;

    void mark_front(std::uint32_t key, FrontBitmap& front) const {
        int x, y, z;
        node_of_key(key, ny, nz, x, y, z);
        auto mark = [&](int mx, int my, int mz) {
            if (load_word(cells, origin + mx + my * rs + mz * ss) != word_unreached) return;  // also off the grid
            front.mark((static_cast<std::size_t>(mx) * ny + my) * nz + mz);
        };
        for_face_neighbours(x, y, z, mark);
    }
    void front_update(std::size_t key, Heap& heap) const {
        int x, y, z;
        node_of_key(key, ny, nz, x, y, z);
        update(heap, x, y, z);
    }
    template <class Entry>
    bool beyond(const Entry&) const {
        return false;
    }
    // The pops jump along the whole front: fetch the next node's neighbourhood while this
    // one is processed (no result depends on it).
    template <class Entry>
    void prefetch(const Entry& next_entry) const {
        int x, y, z;
        pk.unpack(next_entry.node, x, y, z);
        const std::ptrdiff_t next = origin + x + y * rs + z * ss;
        for (int dz = -2; dz <= 2; ++dz)
            for (int dy = -2; dy <= 2; ++dy) {
                if ((dy < 0 ? -dy : dy) + (dz < 0 ? -dz : dz) > 2) continue;
                const std::ptrdiff_t row = next + dy * rs + dz * ss;
                if (row >= 1 && row + 1 < cells_end) __builtin_prefetch(cells + row);
            }
    }
    template <class Entry>
    void accept(const Entry& e, Heap& heap) const {
        int x, y, z;
        pk.unpack(e.node, x, y, z);
        const std::ptrdiff_t pi = origin + x + y * rs + z * ss;
        auto visit = [&](std::ptrdiff_t off, int xx, int yy, int zz) {
            const std::uint32_t word = load_word(cells, pi + off);
            if (!is_fixed(word) && word != word_outside) update(heap, xx, yy, zz);
        };
        visit(-1, x - 1, y, z);
        visit(1, x + 1, y, z);
        visit(-rs, x, y - 1, z);
        visit(rs, x, y + 1, z);
        visit(-ss, x, y, z - 1);
        visit(ss, x, y, z + 1);
        store_word(cells, pi, load_word(cells, pi) & ~word_queued);
    }

    // Nearest, among the points of the face neighbours, to the node itself; a later
    // neighbour's point replaces the choice only when strictly nearer.
    void update(Heap& heap, int x, int y, int z) const {
        const std::ptrdiff_t pi = origin + x + y * rs + z * ss;
        const std::uint32_t own = load_word(cells, pi);
        if (is_fixed(own)) return;
        const float X = cx[x], Y = cy[y], Z = cz[z];
        std::uint32_t best = word_unreached;
        float best_d2 = 0;
        auto consider = [&](std::ptrdiff_t off) {
            const std::uint32_t word = load_word(cells, pi + off);
            if (!has_point(word)) return;
            const std::uint32_t m = word & ~word_queued;
            const Vec3 p = points[m];
            float ddx = X - p.x, ddy = Y - p.y, ddz = Z - p.z;
            float d2 = ddx * ddx + ddy * ddy + ddz * ddz;
            if (best == word_unreached || d2 < best_d2) {
                best = m;
                best_d2 = d2;
            }
        };
        consider(-1);
        consider(1);
        consider(-rs);
        consider(rs);
        consider(-ss);
        consider(ss);
        if (best == word_unreached) return;
        store_word(cells, pi, best | word_queued);
        if (own == word_unreached) {
            const float d = std::sqrt(best_d2);
            using Node = decltype(heap.top().node);
            heap.push({d, pk.pack<Node>(x, y, z)});
        }
    }
};

void FullDistance3D::compute(const Vec3Array& points, const Mesh3D& mesh, Ftn3D& phi, const WorkContext& ctx) {
    const char* what = "the 3D whole-grid distance";
    const StepScope step(ctx, what);
    check_level_set_mesh(mesh, what);
    if (points.count > 0x7FFFFFFC)
        throw ResourceError("the 3D whole-grid distance: too many points (" + std::to_string(points.count) + ")");
    // Seeds and the front bitmap; the heap holds the front.
    check_level_set_memory(mesh, 2, 0, what);
    const int nx = mesh.nx, ny = mesh.ny, nz = mesh.nz;

    mesh_ = mesh;
    phi.mesh = mesh;
    detail::allocate_for_overwrite(phi.values, nx, ny, nz);  // every cell is written below
    PaddedArray3D& a = phi.values;
    float* cells = a.data;
    values_ = cells;
    values_cells_ = a.cell_count();
    rs_ = a.row_stride;
    ss_ = a.slice_stride;
    origin_ = a.origin;
    points_ = points.data;
    coords_.reset(new float[static_cast<std::size_t>(nx) + ny + nz]);
    float* c = coords_.get();
    for (int i = 0; i < nx; ++i) c[i] = mesh.coord_x(i);
    for (int j = 0; j < ny; ++j) c[nx + j] = mesh.coord_y(j);
    for (int k = 0; k < nz; ++k) c[nx + ny + k] = mesh.coord_z(k);
    cx_ = c;
    cy_ = c + nx;
    cz_ = c + nx + ny;

    ctx.slices(nz + 6, a.cell_count(), [&](int b, int e) {
        for (int k = b - 3; k < e - 3; ++k)
            for (int j = -3; j < ny + 3; ++j) {
                const std::ptrdiff_t row = a.index(0, j, k);
                const bool inner = k >= 0 && k < nz && j >= 0 && j < ny;
                for (int i = -3; i < nx + 3; ++i)
                    store_word(cells, row + i, inner && i >= 0 && i < nx ? word_unreached : word_outside);
            }
    });

    // Seeds: the corners of each point's cell; a later point at the same distance wins.
    // A fixed node's distance is recomputed from its point, the very value stored for it.
    std::vector<std::uint32_t> seeds;  // (x*ny + y)*nz + z of each seeded node
    for (int n = 0; n < points.count; ++n) {
        const Vec3 p = points.data[n];
        const int a0 = mesh.index_x(p.x), b0 = mesh.index_y(p.y), c0 = mesh.index_z(p.z);
        for (int x = a0; x <= a0 + 1; ++x) {
            if (x < 0 || x >= nx) continue;
            for (int y = b0; y <= b0 + 1; ++y) {
                if (y < 0 || y >= ny) continue;
                for (int z = c0; z <= c0 + 1; ++z) {
                    if (z < 0 || z >= nz) continue;
                    const std::ptrdiff_t pi = origin_ + x + y * rs_ + z * ss_;
                    const std::uint32_t w = load_word(cells, pi);
                    float ddx = cx_[x] - p.x, ddy = cy_[y] - p.y, ddz = cz_[z] - p.z;
                    float d = std::sqrt(ddx * ddx + ddy * ddy + ddz * ddz);
                    if (w == word_unreached) {
                        seeds.push_back(static_cast<std::uint32_t>((static_cast<std::size_t>(x) * ny + y) * nz + z));
                    } else {
                        const Vec3 q = points.data[w];
                        float ex = cx_[x] - q.x, ey = cy_[y] - q.y, ez = cz_[z] - q.z;
                        float cur = std::sqrt(ex * ex + ey * ey + ez * ez);
                        if (d > cur) continue;
                    }
                    store_word(cells, pi, static_cast<std::uint32_t>(n));
                }
            }
        }
    }

    packing_ = NodePacking(nx, ny, nz);
    packing_.with_heap([&](auto& heap) {
        Rule<std::remove_reference_t<decltype(heap)>> rule(*this);
        fast_march(rule, heap, std::move(seeds), static_cast<std::size_t>(nx) * ny * nz, ctx);
    });

    // Words to distances; ghost cells back to 0. With no point every node reads 0.
    ctx.slices(nz + 6, a.cell_count(), [&](int b, int e) {
        for (int k = b - 3; k < e - 3; ++k)
            for (int j = -3; j < ny + 3; ++j) {
                const std::ptrdiff_t row = a.index(0, j, k);
                const bool inner = k >= 0 && k < nz && j >= 0 && j < ny;
                const float Y = inner ? cy_[j] : 0.0f, Z = inner ? cz_[k] : 0.0f;
                for (int i = -3; i < nx + 3; ++i) {
                    float d = 0.0f;
                    if (inner && i >= 0 && i < nx) {
                        const std::uint32_t w = load_word(cells, row + i);
                        if (has_point(w)) {
                            const Vec3 p = points.data[w & ~word_queued];
                            float ddx = cx_[i] - p.x, ddy = Y - p.y, ddz = Z - p.z;
                            d = std::sqrt(ddx * ddx + ddy * ddy + ddz * ddz);
                        }
                    }
                    cells[row + i] = d;
                }
            }
    });
    coords_.reset();
}

}  // namespace lumenfold
