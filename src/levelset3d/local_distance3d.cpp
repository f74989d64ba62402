#include "levelset3d/local_distance3d.h"

#include "levelset3d/grid_limits.h"
#include "levelset3d/parallel.h"
#include "model/errors.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace lumenfold {

namespace {
constexpr std::uint32_t word_far = 0, word_trial = 1, word_known = 2;
constexpr std::uint32_t no_point = 0x3FFFFFFFu;
inline std::uint32_t tag_of(std::uint32_t w) { return w >> 30; }
inline std::uint32_t point_of(std::uint32_t w) { return w & no_point; }
inline std::uint32_t make_word(std::uint32_t tag, std::uint32_t point) { return tag << 30 | point; }
}  // namespace

void compute_local_distance(const Vec3Array& points, const Mesh3D& mesh, Ftn3DLocal& target) {
    LocalDistance3D work;
    work.compute(points, mesh, target);
}

void LocalDistance3D::compute(const Vec3Array& points, const Mesh3D& mesh, Ftn3DLocal& target) {
    const char* what = "the 3D distance function";
    check_level_set_mesh(mesh, what);
    if (points.count > static_cast<int>(no_point) - 1)
        throw ResourceError(std::string(what) + ": too many points (" + std::to_string(points.count) + ")");
    // A non-finite coordinate would seed band nodes that carry no distance.
    for (int q = 0; q < points.count; ++q) {
        const Vec3 p = points.data[q];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            throw ValueError(std::string(what) + ": point " + std::to_string(q) +
                             " has a coordinate that is not a finite number");
    }
    // Working cells (two padded arrays' worth), the result's values and tags.
    check_level_set_memory(mesh, 1, 3, what);

    const int nx = mesh.nx, ny = mesh.ny, nz = mesh.nz;
    mesh_ = mesh;
    rs_ = nx + 6;
    ss_ = static_cast<std::ptrdiff_t>(nx + 6) * (ny + 6);
    origin_ = 3 * ss_ + 3 * rs_ + 3;
    const std::size_t cell_count = static_cast<std::size_t>(ss_) * (nz + 6);
    cells_.reset(cell_count);
    detail::parallel_slices(nz + 6, cell_count, [&](int b, int e) {
        std::fill(cells_.data() + ss_ * b, cells_.data() + ss_ * e, Cell{local_distance_unreached, make_word(word_far, no_point)});
    });
    coords_.resize(static_cast<std::size_t>(nx) + ny + nz);
    for (int i = 0; i < nx; ++i) coords_[i] = mesh.coord_x(i);
    for (int j = 0; j < ny; ++j) coords_[nx + j] = mesh.coord_y(j);
    for (int k = 0; k < nz; ++k) coords_[nx + ny + k] = mesh.coord_z(k);
    cx_ = coords_.data();
    cy_ = cx_ + nx;
    cz_ = cy_ + ny;
    band_width_ = 3.0f * std::max(std::max(mesh.dx, mesh.dy), mesh.dz);

    // The points sorted by cell so that seeding walks the grid in memory order. The
    // outcome does not depend on the order: a node ends with the smallest distance and,
    // among equal distances, the earliest point, exactly as seeding in point order with
    // "strictly smaller replaces" gives.
    const int n = points.count;
    {
        auto clamp_index = [](int v, int count) { return v < -1 ? -1 : (v > count ? count : v); };
        std::vector<std::pair<std::uint64_t, std::int32_t>> keyed(static_cast<std::size_t>(n));
        for (int q = 0; q < n; ++q) {
            const Vec3 p = points.data[q];
            const std::uint64_t a = static_cast<std::uint64_t>(clamp_index(mesh.index_x(p.x), nx) + 1);
            const std::uint64_t b = static_cast<std::uint64_t>(clamp_index(mesh.index_y(p.y), ny) + 1);
            const std::uint64_t c = static_cast<std::uint64_t>(clamp_index(mesh.index_z(p.z), nz) + 1);
            keyed[q] = {(c * static_cast<std::uint64_t>(ny + 2) + b) * static_cast<std::uint64_t>(nx + 2) + a, q};
        }
        std::sort(keyed.begin(), keyed.end());
        points_.resize(static_cast<std::size_t>(n));
        order_.resize(static_cast<std::size_t>(n));
        for (int s = 0; s < n; ++s) {
            order_[s] = keyed[s].second;
            points_[s] = points.data[keyed[s].second];
        }
    }

    // Seeding: exact distances at the corners of each point's cell; on a tie the earlier
    // point keeps the node. Corners outside the grid are skipped.
    Cell* C = cells_.data();
    seeds_.clear();
    for (int s = 0; s < n; ++s) {
        const Vec3 p = points_[s];
        const std::int32_t original = order_[s];
        const int a = mesh.index_x(p.x), b = mesh.index_y(p.y), c = mesh.index_z(p.z);
        for (int x = a; x <= a + 1; ++x) {
            if (x < 0 || x >= nx) continue;
            for (int y = b; y <= b + 1; ++y) {
                if (y < 0 || y >= ny) continue;
                for (int z = c; z <= c + 1; ++z) {
                    if (z < 0 || z >= nz) continue;
                    Cell& cell = C[origin_ + x + y * rs_ + z * ss_];
                    if (tag_of(cell.word) != word_known) {
                        cell.word = make_word(word_known, no_point);
                        seeds_.push_back(static_cast<std::uint32_t>((static_cast<std::size_t>(x) * ny + y) * nz + z));
                    }
                    float ddx = cx_[x] - p.x, ddy = cy_[y] - p.y, ddz = cz_[z] - p.z;
                    float d = std::sqrt(ddx * ddx + ddy * ddy + ddz * ddz);
                    const std::uint32_t held = point_of(cell.word);
                    if (d < cell.value || (d == cell.value && held != no_point && original < order_[held])) {
                        cell.value = d;
                        cell.word = make_word(word_known, static_cast<std::uint32_t>(s));
                    }
                }
            }
        }
    }

    std::uint32_t bx = 0, by = 0, bz = 0;
    while ((1u << bx) < static_cast<std::uint32_t>(nx)) ++bx;
    while ((1u << by) < static_cast<std::uint32_t>(ny)) ++by;
    while ((1u << bz) < static_cast<std::uint32_t>(nz)) ++bz;
    if (bx + by + bz <= 32) {
        shift_y_ = bx;
        shift_z_ = bx + by;
        NodeMarchHeap<std::uint32_t> heap;
        front_and_march(heap);
    } else {
        shift_y_ = 16;
        shift_z_ = 32;
        NodeMarchHeap<std::uint64_t> heap;
        front_and_march(heap);
    }

    // The result: values in the same padded layout (interior and first ghost layer; the
    // outer layers stay 0), tags turned to node order (z fastest) a tile at a time.
    target.mesh = mesh;
    detail::allocate_for_overwrite(target.values, nx, ny, nz);
    detail::allocate_for_overwrite(target.tags, nx, ny, nz);
    float* v = target.values.data;
    detail::parallel_slices(nz + 6, cell_count, [&](int b, int e) {
        for (int k = b - 3; k < e - 3; ++k)
            for (int j = -3; j < ny + 3; ++j) {
                const std::ptrdiff_t row = origin_ + j * rs_ + k * ss_;
                const bool inner = k >= -1 && k <= nz && j >= -1 && j <= ny;
                for (int i = -3; i < nx + 3; ++i)
                    v[row + i] = inner && i >= -1 && i <= nx ? C[row + i].value : 0.0f;
            }
    });
    std::uint8_t* tags = target.tags.data;
    detail::parallel_slices(ny, cell_count, [&](int b, int e) {
        constexpr int tile = 16;
        for (int y = b; y < e; ++y)
            for (int kb = 0; kb < nz; kb += tile) {
                const int ke = std::min(kb + tile, nz);
                for (int x = 0; x < nx; ++x) {
                    std::uint8_t* line = tags + (static_cast<std::size_t>(x) * ny + y) * nz;
                    const Cell* col = C + origin_ + x + y * rs_;
                    for (int z = kb; z < ke; ++z) line[z] = static_cast<std::uint8_t>(tag_of(col[z * ss_].word));
                }
            }
    });

    cells_.release();
    points_ = std::vector<Vec3>();
    order_ = std::vector<std::int32_t>();
    seeds_ = std::vector<std::uint32_t>();
}

template <class Node>
void LocalDistance3D::front_and_march(NodeMarchHeap<Node>& heap) {
    const int nx = mesh_.nx, ny = mesh_.ny, nz = mesh_.nz;
    Cell* C = cells_.data();

    // Initial front: interior nodes with a seeded face neighbour, in node order (x
    // outermost). Seeded nodes do not change during the front, so the far interior
    // neighbours of the seeds, collected in a bitmap of node order, are exactly the nodes
    // a full scan would update, visited in the same order.
    if (nx >= 3 && ny >= 3 && nz >= 3) {
        const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;
        const std::size_t sx = static_cast<std::size_t>(ny) * nz;
        std::vector<std::uint64_t> front((nodes + 63) / 64, 0);
        auto mark = [&](int x, int y, int z) {
            if (x < 1 || x > nx - 2 || y < 1 || y > ny - 2 || z < 1 || z > nz - 2) return;
            if (tag_of(C[origin_ + x + y * rs_ + z * ss_].word) != word_far) return;
            const std::size_t key = (static_cast<std::size_t>(x) * ny + y) * nz + z;
            front[key >> 6] |= std::uint64_t{1} << (key & 63);
        };
        for (std::uint32_t key : seeds_) {
            const int x = static_cast<int>(key / sx), y = static_cast<int>((key / nz) % ny), z = static_cast<int>(key % nz);
            mark(x - 1, y, z);
            mark(x + 1, y, z);
            mark(x, y - 1, z);
            mark(x, y + 1, z);
            mark(x, y, z - 1);
            mark(x, y, z + 1);
        }
        for (std::size_t wi = 0; wi < front.size(); ++wi) {
            std::uint64_t bits = front[wi];
            while (bits) {
                const int b = __builtin_ctzll(bits);
                bits &= bits - 1;
                const std::size_t key = wi * 64 + static_cast<std::size_t>(b);
                update(heap, static_cast<int>(key / sx), static_cast<int>((key / nz) % ny), static_cast<int>(key % nz));
            }
        }
    }

    // March until the first accepted key beyond the band. The pops jump along the whole
    // front, so the block around the next node is fetched while the current one is
    // processed; this changes no result.
    const Node mx = (Node{1} << shift_y_) - 1, my = (Node{1} << (shift_z_ - shift_y_)) - 1;
    const std::ptrdiff_t cells_end = static_cast<std::ptrdiff_t>(cells_.size());
    while (heap.length() > 0) {
        const auto e = heap.pop();
        if (e.key > band_width_) break;  // the popped node stays TAG_TRIAL
        const int x = static_cast<int>(e.node & mx), y = static_cast<int>((e.node >> shift_y_) & my),
                  z = static_cast<int>(e.node >> shift_z_);
        const std::ptrdiff_t pi = origin_ + x + y * rs_ + z * ss_;
        if (heap.length() > 0) {
            const Node t = heap.top().node;
            const std::ptrdiff_t next = origin_ + static_cast<std::ptrdiff_t>(t & mx) +
                                        static_cast<std::ptrdiff_t>((t >> shift_y_) & my) * rs_ +
                                        static_cast<std::ptrdiff_t>(t >> shift_z_) * ss_;
            for (int dz = -2; dz <= 2; ++dz)
                for (int dy = -2; dy <= 2; ++dy) {
                    const std::ptrdiff_t row = next + dy * rs_ + dz * ss_;
                    if (row - 2 >= 0 && row + 2 < cells_end) {
                        __builtin_prefetch(C + row - 2);
                        __builtin_prefetch(C + row + 2);
                    }
                }
        }
        if (x > 0 && tag_of(C[pi - 1].word) != word_known) update(heap, x - 1, y, z);
        if (x < nx - 1 && tag_of(C[pi + 1].word) != word_known) update(heap, x + 1, y, z);
        if (y > 0 && tag_of(C[pi - rs_].word) != word_known) update(heap, x, y - 1, z);
        if (y < ny - 1 && tag_of(C[pi + rs_].word) != word_known) update(heap, x, y + 1, z);
        if (z > 0 && tag_of(C[pi - ss_].word) != word_known) update(heap, x, y, z - 1);
        if (z < nz - 1 && tag_of(C[pi + ss_].word) != word_known) update(heap, x, y, z + 1);
        C[pi].word = make_word(word_known, point_of(C[pi].word));
    }
}

// The nearest point of the smallest value in the 3 x 3 x 3 block (the node itself
// included, nodes outside the grid excluded) becomes the node's point. The first
// candidate is (x-1, y, z), so it wins every tie it takes part in; without it the first
// node of the scan starts.
template <class Node>
void LocalDistance3D::update(NodeMarchHeap<Node>& heap, int x, int y, int z) {
    const int nx = mesh_.nx, ny = mesh_.ny, nz = mesh_.nz;
    Cell* C = cells_.data();
    const std::ptrdiff_t pi = origin_ + x + y * rs_ + z * ss_;
    const std::uint32_t own = tag_of(C[pi].word);
    if (own == word_known) return;

    const Cell* best;
    if (x >= 1 && x <= nx - 2 && y >= 1 && y <= ny - 2 && z >= 1 && z <= nz - 2) {
        // Values are never NaN (finite points and mesh), so "start at (x-1, y, z), replace
        // on strictly smaller" picks (x-1, y, z) when it holds the block's minimum and
        // otherwise the minimum's first occurrence in scan order; the minimum is found by a
        // tree of independent comparisons instead of a chain of 27.
        const Cell* base = C + pi - 1 - rs_ - ss_;  // (x-1, y-1, z-1)
        float v[27];
        for (int dx = 0; dx < 3; ++dx)
            for (int dy = 0; dy < 3; ++dy)
                for (int dz = 0; dz < 3; ++dz) v[dx * 9 + dy * 3 + dz] = base[dx + dy * rs_ + dz * ss_].value;
        float m9[9];
        for (int r = 0; r < 9; ++r) m9[r] = std::min(std::min(v[3 * r], v[3 * r + 1]), v[3 * r + 2]);
        const float lo = std::min(std::min(std::min(m9[0], m9[1]), std::min(m9[2], m9[3])),
                                  std::min(std::min(std::min(m9[4], m9[5]), std::min(m9[6], m9[7])), m9[8]));
        int at = 4;  // (x-1, y, z): dx 0, dy 1, dz 1
        if (v[4] != lo) {
            at = 0;
            while (v[at] != lo) ++at;
        }
        best = base + at / 9 + (at / 3 % 3) * rs_ + (at % 3) * ss_;
    } else {
        const int x0 = x > 0 ? x - 1 : x, x1 = x < nx - 1 ? x + 1 : x;
        const int y0 = y > 0 ? y - 1 : y, y1 = y < ny - 1 ? y + 1 : y;
        const int z0 = z > 0 ? z - 1 : z, z1 = z < nz - 1 ? z + 1 : z;
        best = x > 0 ? C + pi - 1 : C + origin_ + x0 + y0 * rs_ + z0 * ss_;
        float bv = best->value;
        for (int xi = x0; xi <= x1; ++xi)
            for (int yi = y0; yi <= y1; ++yi)
                for (int zi = z0; zi <= z1; ++zi) {
                    const Cell* q = C + origin_ + xi + yi * rs_ + zi * ss_;
                    if (q->value < bv) {
                        bv = q->value;
                        best = q;
                    }
                }
    }
    const std::uint32_t m = point_of(best->word);
    if (m == no_point) return;

    const Vec3 p = points_[m];
    float ddx = cx_[x] - p.x, ddy = cy_[y] - p.y, ddz = cz_[z] - p.z;
    const float d = std::sqrt(ddx * ddx + ddy * ddy + ddz * ddz);
    C[pi].value = d;
    C[pi].word = make_word(word_trial, m);
    if (own == word_far)
        heap.push({d, static_cast<Node>(x) | (static_cast<Node>(y) << shift_y_) | (static_cast<Node>(z) << shift_z_)});
}

}  // namespace lumenfold
