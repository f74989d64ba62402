#include "levelset3d/reinitialize3d.h"

#include "levelset3d/big_alloc.h"
#include "levelset3d/grid_limits.h"
#include "levelset3d/full_distance3d.h"
#include "model/errors.h"
#include "model/zero_level.h"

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

// Nudges exact zeros and collects the crossings; `nudged` receives each changed node's
// index and old value, `edges` (when given) the edge of every point appended.
void extract(Ftn3D& phi, Vec3Array& out, std::vector<std::pair<std::ptrdiff_t, float>>* nudged,
             std::vector<std::uint64_t>* edges, const WorkContext& ctx) {
    PaddedArray3D& a = phi.values;
    const Mesh3D& m = phi.mesh;
    const int nx = a.nx, ny = a.ny, nz = a.nz;
    float* v = a.data;
    const std::ptrdiff_t rs = a.row_stride, ss = a.slice_stride;

    nudge_zeros(v + a.index(0, 0, 0), nx, ny, nz, rs, ss, [&](std::ptrdiff_t offset, float old) {
        if (nudged) nudged->emplace_back(a.index(0, 0, 0) + offset, old);
    });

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
            // Asked every 16 rows of cells (at least a few thousand cells on a grid this
            // scan takes long on).
            if ((j & 15) == 0) ctx.check(static_cast<std::size_t>(k) * ny + j, static_cast<std::size_t>(nz) * ny);
            const float* r00 = v + a.index(0, j, k);
            const float* r10 = r00 + rs;
            const float* r01 = r00 + ss;
            const float* r11 = r01 + rs;
            for (int i = 0; i + 1 < nx; ++i) {
                const float v000 = r00[i], v100 = r00[i + 1], v010 = r10[i], v110 = r10[i + 1];
                const float v001 = r01[i], v101 = r01[i + 1], v011 = r11[i], v111 = r11[i + 1];
                // One strict sign on all corners: no crossing. Each corner is tested on its
                // own, so a NaN corner (neither sign) keeps the cell and its other edges
                // are looked at; a min/max chain would let a NaN hide other corners.
                const bool all_positive = (v000 > 0) & (v100 > 0) & (v010 > 0) & (v110 > 0) & (v001 > 0) & (v101 > 0) &
                                          (v011 > 0) & (v111 > 0);
                const bool all_negative = (v000 < 0) & (v100 < 0) & (v010 < 0) & (v110 < 0) & (v001 < 0) & (v101 < 0) &
                                          (v011 < 0) & (v111 < 0);
                if (all_positive | all_negative) continue;
                const float X0 = cx[i], X1 = cx[i + 1], Y0 = cy[j], Y1 = cy[j + 1], Z0 = cz[k], Z1 = cz[k + 1];
                const std::uint32_t key =
                    static_cast<std::uint32_t>(i) * static_cast<std::uint32_t>(ny - 1) + static_cast<std::uint32_t>(j);
                float t;
                auto node = [&](int ni, int nj, int nk) {
                    return (static_cast<std::uint64_t>(ni) * static_cast<std::uint64_t>(ny) +
                            static_cast<std::uint64_t>(nj)) *
                               static_cast<std::uint64_t>(nz) +
                           static_cast<std::uint64_t>(nk);
                };
                auto put = [&](float px, float py, float pz, std::uint64_t from, int axis) {
                    found.push_back(KeyedPoint{key, Vec3{px, py, pz}, 3 * from + static_cast<std::uint64_t>(axis)});
                };
                if (edge_crossing(v000, v100, X0, X1, t)) put(t, Y0, Z0, node(i, j, k), 0);
                if (edge_crossing(v010, v110, X0, X1, t)) put(t, Y1, Z0, node(i, j + 1, k), 0);
                if (edge_crossing(v001, v101, X0, X1, t)) put(t, Y0, Z1, node(i, j, k + 1), 0);
                if (edge_crossing(v011, v111, X0, X1, t)) put(t, Y1, Z1, node(i, j + 1, k + 1), 0);
                if (edge_crossing(v000, v010, Y0, Y1, t)) put(X0, t, Z0, node(i, j, k), 1);
                if (edge_crossing(v100, v110, Y0, Y1, t)) put(X1, t, Z0, node(i + 1, j, k), 1);
                if (edge_crossing(v001, v011, Y0, Y1, t)) put(X0, t, Z1, node(i, j, k + 1), 1);
                if (edge_crossing(v101, v111, Y0, Y1, t)) put(X1, t, Z1, node(i + 1, j, k + 1), 1);
                if (edge_crossing(v000, v001, Z0, Z1, t)) put(X0, Y0, t, node(i, j, k), 2);
                if (edge_crossing(v100, v101, Z0, Z1, t)) put(X1, Y0, t, node(i + 1, j, k), 2);
                if (edge_crossing(v010, v011, Z0, Z1, t)) put(X0, Y1, t, node(i, j + 1, k), 2);
                if (edge_crossing(v110, v111, Z0, Z1, t)) put(X1, Y1, t, node(i + 1, j + 1, k), 2);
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
    check_level_set_function(phi, "zero-crossing extraction");
    extract(phi, out, nullptr, nullptr, serial_context());
}

void reinitialize(Ftn3D& phi, const WorkContext& ctx) {
    const char* what = "reinitialize";
    const StepScope step(ctx, what);
    check_level_set_function(phi, what);
    const int nx = phi.values.nx, ny = phi.values.ny, nz = phi.values.nz;
    const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;
    // Sign mask (1 byte) plus the whole-grid distance's working arrays.
    check_level_set_memory(phi.mesh, 1 + 6, 0, what);

    detail::HugeBuffer<std::uint8_t> negative(nodes);
    const std::size_t slab = static_cast<std::size_t>(nx) * ny;
    ctx.slices(nz, nodes, [&](int b, int e) {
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
    extract(phi, crossings.points, &nudged, &edges, ctx);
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
            // A crossing with a non-finite coordinate (its edge's values overflowed) is no
            // place to measure from: it seeds nothing, as in the 2D march.
            if (!std::isfinite(p[q].x) || !std::isfinite(p[q].y) || !std::isfinite(p[q].z)) continue;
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
    if (crossings.points.count == 0) {
        // Only non-finite crossings: nothing to measure from either.
        for (const auto& n : nudged) phi.values.data[n.first] = n.second;
        return;
    }

    FullDistance3D work;
    work.compute(crossings.points, phi.mesh, phi, ctx);

    ctx.slices(nz, nodes, [&](int b, int e) {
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
