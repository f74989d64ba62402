#include "levelset3d/reinitialize3d.h"

#include "levelset3d/big_alloc.h"
#include "levelset3d/grid_limits.h"
#include "levelset3d/parallel.h"
#include "model/errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace lumenfold {

namespace {

struct KeyedPoint {
    std::uint32_t key;  // x * (ny - 1) + y of the cell
    Vec3 p;
    std::uint64_t edge;  // 3 * (node order index of the edge's lower node) + axis
};

void check_function(const Ftn3D& f, const char* what) {
    check_level_set_mesh(f.mesh, what);
    if (f.values.nx != f.mesh.nx || f.values.ny != f.mesh.ny || f.values.nz != f.mesh.nz || !f.values.data)
        throw MeshError(std::string(what) + ": the function's values do not match its mesh");
}

// Crossing along one edge from value a at ta to value b at tb, if any.
inline bool crossing(float a, float b, float ta, float tb, float& t) {
    if (!(a * b < 0)) return false;
    t = ta - a * (tb - ta) / (b - a);
    return true;
}

// Nudges exact zeros and collects the crossings; `nudged` receives each changed node's
// index and old value, `edges` (when given) the edge of every point appended.
void extract(Ftn3D& phi, Vec3Array& out, std::vector<std::pair<std::ptrdiff_t, float>>* nudged,
             std::vector<std::uint64_t>* edges) {
    PaddedArray3D& a = phi.values;
    const Mesh3D& m = phi.mesh;
    const int nx = a.nx, ny = a.ny, nz = a.nz;
    float* v = a.data;
    const std::ptrdiff_t rs = a.row_stride, ss = a.slice_stride;

    // Every neighbour consulted (+x, +y, +z) comes later in this order as well as in the
    // x-outermost order, so it still holds its value from before the nudging.
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j) {
            float* row = v + a.index(0, j, k);
            for (int i = 0; i < nx; ++i) {
                if (row[i] != 0.0f) continue;
                float next;
                if (i < nx - 1 && (next = row[i + 1]) != 0.0f) {
                } else if (j < ny - 1 && (next = row[i + rs]) != 0.0f) {
                } else if (k < nz - 1 && (next = row[i + ss]) != 0.0f) {
                } else {
                    continue;
                }
                if (nudged) nudged->emplace_back(row + i - v, row[i]);
                row[i] = 0.2f * next;
            }
        }

    if (nx < 2 || ny < 2 || nz < 2) return;
    std::vector<float> cx(nx), cy(ny), cz(nz);
    for (int i = 0; i < nx; ++i) cx[i] = m.coord_x(i);
    for (int j = 0; j < ny; ++j) cy[j] = m.coord_y(j);
    for (int k = 0; k < nz; ++k) cz[k] = m.coord_z(k);

    // Cells are visited in memory order (z outermost) and their crossings keyed by the
    // cell's (x, y); a stable sort by that key restores the order x, y, z, edge.
    std::vector<KeyedPoint> found;
    for (int k = 0; k + 1 < nz; ++k)
        for (int j = 0; j + 1 < ny; ++j) {
            const float* r00 = v + a.index(0, j, k);
            const float* r10 = r00 + rs;
            const float* r01 = r00 + ss;
            const float* r11 = r01 + rs;
            for (int i = 0; i + 1 < nx; ++i) {
                const float v000 = r00[i], v100 = r00[i + 1], v010 = r10[i], v110 = r10[i + 1];
                const float v001 = r01[i], v101 = r01[i + 1], v011 = r11[i], v111 = r11[i + 1];
                const float lo = std::min(std::min(std::min(v000, v100), std::min(v010, v110)),
                                          std::min(std::min(v001, v101), std::min(v011, v111)));
                const float hi = std::max(std::max(std::max(v000, v100), std::max(v010, v110)),
                                          std::max(std::max(v001, v101), std::max(v011, v111)));
                if (lo > 0 || hi < 0) continue;  // one strict sign on all corners: no crossing
                const float X0 = cx[i], X1 = cx[i + 1], Y0 = cy[j], Y1 = cy[j + 1], Z0 = cz[k], Z1 = cz[k + 1];
                const std::uint32_t key = static_cast<std::uint32_t>(i) * static_cast<std::uint32_t>(ny - 1) +
                                          static_cast<std::uint32_t>(j);
                float t;
                auto node = [&](int ni, int nj, int nk) {
                    return (static_cast<std::uint64_t>(ni) * static_cast<std::uint64_t>(ny) + static_cast<std::uint64_t>(nj)) *
                               static_cast<std::uint64_t>(nz) +
                           static_cast<std::uint64_t>(nk);
                };
                auto put = [&](float px, float py, float pz, std::uint64_t from, int axis) {
                    found.push_back(KeyedPoint{key, Vec3{px, py, pz}, 3 * from + static_cast<std::uint64_t>(axis)});
                };
                if (crossing(v000, v100, X0, X1, t)) put(t, Y0, Z0, node(i, j, k), 0);
                if (crossing(v010, v110, X0, X1, t)) put(t, Y1, Z0, node(i, j + 1, k), 0);
                if (crossing(v001, v101, X0, X1, t)) put(t, Y0, Z1, node(i, j, k + 1), 0);
                if (crossing(v011, v111, X0, X1, t)) put(t, Y1, Z1, node(i, j + 1, k + 1), 0);
                if (crossing(v000, v010, Y0, Y1, t)) put(X0, t, Z0, node(i, j, k), 1);
                if (crossing(v100, v110, Y0, Y1, t)) put(X1, t, Z0, node(i + 1, j, k), 1);
                if (crossing(v001, v011, Y0, Y1, t)) put(X0, t, Z1, node(i, j, k + 1), 1);
                if (crossing(v101, v111, Y0, Y1, t)) put(X1, t, Z1, node(i + 1, j, k + 1), 1);
                if (crossing(v000, v001, Z0, Z1, t)) put(X0, Y0, t, node(i, j, k), 2);
                if (crossing(v100, v101, Z0, Z1, t)) put(X1, Y0, t, node(i + 1, j, k), 2);
                if (crossing(v010, v011, Z0, Z1, t)) put(X0, Y1, t, node(i, j + 1, k), 2);
                if (crossing(v110, v111, Z0, Z1, t)) put(X1, Y1, t, node(i + 1, j + 1, k), 2);
            }
        }
    if (found.empty()) return;

    const std::size_t keys = static_cast<std::size_t>(nx - 1) * static_cast<std::size_t>(ny - 1);
    int base = out.count;
    long long total = static_cast<long long>(base) + static_cast<long long>(found.size());
    if (total > 2147483647ll) throw ResourceError("reinitialize: too many zero crossings for one point set");
    // Room for all, following the growth rule of the point arrays.
    long long cap = out.capacity;
    while (cap < total) cap = 2 * cap + 1;
    cap = std::min(cap, 2147483647ll);
    if (cap != out.capacity) {
        Vec3Array grown;
        grown.allocate(static_cast<int>(cap));
        grown.copy_from(out.data, out.count);
        std::swap(grown.data, out.data);
        std::swap(grown.capacity, out.capacity);
        std::swap(grown.count, out.count);
    }
    if (edges) edges->resize(static_cast<std::size_t>(total));
    if (keys <= 4 * found.size() + (1u << 20)) {
        std::vector<std::uint32_t> start(keys + 1, 0);
        for (const KeyedPoint& f : found) ++start[f.key + 1];
        for (std::size_t q = 0; q < keys; ++q) start[q + 1] += start[q];
        for (const KeyedPoint& f : found) {
            const std::size_t at = static_cast<std::size_t>(base) + start[f.key]++;
            out.data[at] = f.p;
            if (edges) (*edges)[at] = f.edge;
        }
    } else {
        std::stable_sort(found.begin(), found.end(),
                         [](const KeyedPoint& l, const KeyedPoint& r) { return l.key < r.key; });
        for (std::size_t q = 0; q < found.size(); ++q) {
            out.data[base + q] = found[q].p;
            if (edges) (*edges)[base + q] = found[q].edge;
        }
    }
    out.count = static_cast<int>(total);
}

}  // namespace

void extract_zero_crossings(Ftn3D& phi, Vec3Array& out) {
    check_function(phi, "zero-crossing extraction");
    extract(phi, out, nullptr, nullptr);
}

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

void FullDistance3D::compute(const Vec3Array& points, const Mesh3D& mesh, Ftn3D& phi) {
    const char* what = "the 3D whole-grid distance";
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

    detail::parallel_slices(nz + 6, a.cell_count(), [&](int b, int e) {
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

    std::uint32_t bx = 0, by = 0, bz = 0;
    while ((1u << bx) < static_cast<std::uint32_t>(nx)) ++bx;
    while ((1u << by) < static_cast<std::uint32_t>(ny)) ++by;
    while ((1u << bz) < static_cast<std::uint32_t>(nz)) ++bz;
    if (bx + by + bz <= 32) {
        shift_y_ = bx;
        shift_z_ = bx + by;
        NodeMarchHeap<std::uint32_t> heap;
        front_and_march(heap, seeds);
    } else {
        shift_y_ = 16;
        shift_z_ = 32;
        NodeMarchHeap<std::uint64_t> heap;
        front_and_march(heap, seeds);
    }

    // Words to distances; ghost cells back to 0. With no point every node reads 0.
    detail::parallel_slices(nz + 6, a.cell_count(), [&](int b, int e) {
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

template <class Node>
void FullDistance3D::front_and_march(NodeMarchHeap<Node>& heap, std::vector<std::uint32_t>& seeds) {
    const int nx = mesh_.nx, ny = mesh_.ny, nz = mesh_.nz;
    const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;
    float* cells = values_;
    // Initial front: every node with a fixed face neighbour, in node order (x outermost).
    // Fixed nodes do not change during the front, so the unreached neighbours of the seeds,
    // collected in a bitmap of node order, are exactly the nodes a full scan would update.
    {
        std::vector<std::uint64_t> front((nodes + 63) / 64, 0);
        const std::size_t sx = static_cast<std::size_t>(ny) * nz;
        auto mark = [&](int x, int y, int z) {
            if (load_word(cells, origin_ + x + y * rs_ + z * ss_) != word_unreached) return;  // also off the grid
            const std::size_t key = (static_cast<std::size_t>(x) * ny + y) * nz + z;
            front[key >> 6] |= std::uint64_t{1} << (key & 63);
        };
        for (std::uint32_t key : seeds) {
            const int x = static_cast<int>(key / sx), y = static_cast<int>((key / nz) % ny), z = static_cast<int>(key % nz);
            mark(x - 1, y, z);
            mark(x + 1, y, z);
            mark(x, y - 1, z);
            mark(x, y + 1, z);
            mark(x, y, z - 1);
            mark(x, y, z + 1);
        }
        seeds.clear();
        seeds.shrink_to_fit();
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

    const Node mx = (Node{1} << shift_y_) - 1, my = (Node{1} << (shift_z_ - shift_y_)) - 1;
    while (heap.length() > 0) {
        const Node node = heap.pop().node;
        const int x = static_cast<int>(node & mx), y = static_cast<int>((node >> shift_y_) & my),
                  z = static_cast<int>(node >> shift_z_);
        const std::ptrdiff_t pi = origin_ + x + y * rs_ + z * ss_;
        // The pops jump along the whole front: fetch the next node's neighbourhood while
        // this one is processed (no result depends on it).
        if (heap.length() > 0) {
            const Node t = heap.top().node;
            const std::ptrdiff_t next = origin_ + static_cast<std::ptrdiff_t>(t & mx) +
                                        static_cast<std::ptrdiff_t>((t >> shift_y_) & my) * rs_ +
                                        static_cast<std::ptrdiff_t>(t >> shift_z_) * ss_;
            const std::ptrdiff_t cells_end = static_cast<std::ptrdiff_t>(values_cells_);
            for (int dz = -2; dz <= 2; ++dz)
                for (int dy = -2; dy <= 2; ++dy) {
                    if ((dy < 0 ? -dy : dy) + (dz < 0 ? -dz : dz) > 2) continue;
                    const std::ptrdiff_t row = next + dy * rs_ + dz * ss_;
                    if (row >= 1 && row + 1 < cells_end) __builtin_prefetch(cells + row);
                }
        }
        auto visit = [&](std::ptrdiff_t off, int xx, int yy, int zz) {
            const std::uint32_t w = load_word(cells, pi + off);
            if (!is_fixed(w) && w != word_outside) update(heap, xx, yy, zz);
        };
        visit(-1, x - 1, y, z);
        visit(1, x + 1, y, z);
        visit(-rs_, x, y - 1, z);
        visit(rs_, x, y + 1, z);
        visit(-ss_, x, y, z - 1);
        visit(ss_, x, y, z + 1);
        store_word(cells, pi, load_word(cells, pi) & ~word_queued);
    }

}

// Nearest, among the points of the face neighbours, to the node itself; a later
// neighbour's point replaces the choice only when strictly nearer.
template <class Node>
void FullDistance3D::update(NodeMarchHeap<Node>& heap, int x, int y, int z) {
    float* cells = values_;
    const std::ptrdiff_t pi = origin_ + x + y * rs_ + z * ss_;
    const std::uint32_t own = load_word(cells, pi);
    if (is_fixed(own)) return;
    const float X = cx_[x], Y = cy_[y], Z = cz_[z];
    std::uint32_t best = word_unreached;
    float best_d2 = 0;
    auto consider = [&](std::ptrdiff_t off) {
        const std::uint32_t w = load_word(cells, pi + off);
        if (!has_point(w)) return;
        const std::uint32_t m = w & ~word_queued;
        const Vec3 p = points_[m];
        float ddx = X - p.x, ddy = Y - p.y, ddz = Z - p.z;
        float d2 = ddx * ddx + ddy * ddy + ddz * ddz;
        if (best == word_unreached || d2 < best_d2) {
            best = m;
            best_d2 = d2;
        }
    };
    consider(-1);
    consider(1);
    consider(-rs_);
    consider(rs_);
    consider(-ss_);
    consider(ss_);
    if (best == word_unreached) return;
    store_word(cells, pi, best | word_queued);
    if (own == word_unreached) {
        const float d = std::sqrt(best_d2);
        heap.push({d, static_cast<Node>(x) | (static_cast<Node>(y) << shift_y_) | (static_cast<Node>(z) << shift_z_)});
    }
}

void reinitialize(Ftn3D& phi) {
    const char* what = "reinitialize";
    check_function(phi, what);
    const int nx = phi.values.nx, ny = phi.values.ny, nz = phi.values.nz;
    const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;
    // Sign mask (1 byte) plus the whole-grid distance's working arrays.
    check_level_set_memory(phi.mesh, 1 + 6, 0, what);

    detail::HugeBuffer<std::uint8_t> negative(nodes);
    const std::size_t slab = static_cast<std::size_t>(nx) * ny;
    detail::parallel_slices(nz, nodes, [&](int b, int e) {
        for (int k = b; k < e; ++k)
            for (int j = 0; j < ny; ++j) {
                const float* row = phi.values.data + phi.values.index(0, j, k);
                std::uint8_t* out = negative.data() + slab * k + static_cast<std::size_t>(nx) * j;
                for (int i = 0; i < nx; ++i) out[i] = row[i] < 0 ? 1 : 0;
            }
    });

    Pts3D crossings;
    std::vector<std::pair<std::ptrdiff_t, float>> nudged;
    std::vector<std::uint64_t> edges;
    extract(phi, crossings.points, &nudged, &edges);
    if (crossings.points.count == 0) {
        // No sign change: nothing to measure from, so phi stays as it was.
        for (const auto& n : nudged) phi.values.data[n.first] = n.second;
        return;
    }
    // An edge shared by several cells is listed once per cell, every time with the same
    // point. Only the coordinates of a node's nearest point matter, and among points at
    // equal distance the seeding keeps the latest, so keeping each edge's last listing
    // (in order) gives the very same distances with a quarter of the points.
    {
        detail::HugeBuffer<std::uint64_t> seen((3 * nodes + 63) / 64);
        Vec3* p = crossings.points.data;
        const std::size_t count = static_cast<std::size_t>(crossings.points.count);
        std::size_t kept_from = count;
        for (std::size_t q = count; q-- > 0;) {
            const std::uint64_t e = edges[q];
            std::uint64_t& word = seen[e >> 6];
            const std::uint64_t bit = std::uint64_t{1} << (e & 63);
            if (word & bit) continue;
            word |= bit;
            p[--kept_from] = p[q];
        }
        std::memmove(p, p + kept_from, (count - kept_from) * sizeof(Vec3));
        crossings.points.count = static_cast<int>(count - kept_from);
    }
    edges = std::vector<std::uint64_t>();

    FullDistance3D work;
    work.compute(crossings.points, phi.mesh, phi);

    detail::parallel_slices(nz, nodes, [&](int b, int e) {
        for (int k = b; k < e; ++k)
            for (int j = 0; j < ny; ++j) {
                float* row = phi.values.data + phi.values.index(0, j, k);
                const std::uint8_t* neg = negative.data() + slab * k + static_cast<std::size_t>(nx) * j;
                for (int i = 0; i < nx; ++i)
                    if (neg[i]) row[i] *= -1.0f;
            }
    });
}

}  // namespace lumenfold
