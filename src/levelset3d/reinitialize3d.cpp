#include "levelset3d/reinitialize3d.h"

#include "levelset3d/byte_scan.h"
#include "levelset3d/grid_limits.h"
#include "model/errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace lumenfold {

namespace {

constexpr std::uint8_t state_fixed = 0, state_queued = 1, state_unreached = 2;
// An unreached node next to a seeded one, waiting for the initial front.
constexpr std::uint8_t state_front = 3;

struct KeyedPoint {
    std::uint32_t key;  // x * (ny - 1) + y of the cell
    Vec3 p;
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
// index and old value.
void extract(Ftn3D& phi, Vec3Array& out, std::vector<std::pair<std::ptrdiff_t, float>>* nudged) {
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
                auto put = [&](float px, float py, float pz) { found.push_back(KeyedPoint{key, Vec3{px, py, pz}}); };
                if (crossing(v000, v100, X0, X1, t)) put(t, Y0, Z0);
                if (crossing(v010, v110, X0, X1, t)) put(t, Y1, Z0);
                if (crossing(v001, v101, X0, X1, t)) put(t, Y0, Z1);
                if (crossing(v011, v111, X0, X1, t)) put(t, Y1, Z1);
                if (crossing(v000, v010, Y0, Y1, t)) put(X0, t, Z0);
                if (crossing(v100, v110, Y0, Y1, t)) put(X1, t, Z0);
                if (crossing(v001, v011, Y0, Y1, t)) put(X0, t, Z1);
                if (crossing(v101, v111, Y0, Y1, t)) put(X1, t, Z1);
                if (crossing(v000, v001, Z0, Z1, t)) put(X0, Y0, t);
                if (crossing(v100, v101, Z0, Z1, t)) put(X1, Y0, t);
                if (crossing(v010, v011, Z0, Z1, t)) put(X0, Y1, t);
                if (crossing(v110, v111, Z0, Z1, t)) put(X1, Y1, t);
            }
        }
    if (found.empty()) return;

    const std::size_t keys = static_cast<std::size_t>(nx - 1) * static_cast<std::size_t>(ny - 1);
    int base = out.count;
    long long total = static_cast<long long>(base) + static_cast<long long>(found.size());
    if (total > 2147483647ll) throw MeshError("reinitialize: too many zero crossings for one point set");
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
    if (keys <= 4 * found.size() + (1u << 20)) {
        std::vector<std::uint32_t> start(keys + 1, 0);
        for (const KeyedPoint& f : found) ++start[f.key + 1];
        for (std::size_t q = 0; q < keys; ++q) start[q + 1] += start[q];
        for (const KeyedPoint& f : found) out.data[base + start[f.key]++] = f.p;
    } else {
        std::stable_sort(found.begin(), found.end(),
                         [](const KeyedPoint& l, const KeyedPoint& r) { return l.key < r.key; });
        for (std::size_t q = 0; q < found.size(); ++q) out.data[base + q] = found[q].p;
    }
    out.count = static_cast<int>(total);
}

}  // namespace

void extract_zero_crossings(Ftn3D& phi, Vec3Array& out) {
    check_function(phi, "zero-crossing extraction");
    extract(phi, out, nullptr);
}

void FullDistance3D::compute(const Vec3Array& points, const Mesh3D& mesh, Ftn3D& phi) {
    const char* what = "the 3D whole-grid distance";
    check_level_set_mesh(mesh, what);
    // Per node: state 1, closest 4 and heap entries (the front, counted at one byte).
    check_level_set_memory(mesh, 6, 0, what);
    const int nx = mesh.nx, ny = mesh.ny, nz = mesh.nz;
    const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;

    mesh_ = mesh;
    state_.reset(new std::uint8_t[nodes]);
    std::memset(state_.get(), state_unreached, nodes);
    closest_.reset(new std::int32_t[nodes]);
    heap_.clear();
    phi.mesh = mesh;
    phi.values.release();
    phi.values.allocate(nx, ny, nz);
    PaddedArray3D& a = phi.values;
    values_ = a.data;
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
    std::uint8_t* st = state_.get();

    // Seeds: the corners of each point's cell; a later point at the same distance wins.
    for (int n = 0; n < points.count; ++n) {
        const Vec3 p = points.data[n];
        const int a0 = mesh.index_x(p.x), b0 = mesh.index_y(p.y), c0 = mesh.index_z(p.z);
        for (int x = a0; x <= a0 + 1; ++x) {
            if (x < 0 || x >= nx) continue;
            for (int y = b0; y <= b0 + 1; ++y) {
                if (y < 0 || y >= ny) continue;
                for (int z = c0; z <= c0 + 1; ++z) {
                    if (z < 0 || z >= nz) continue;
                    const std::size_t t = (static_cast<std::size_t>(x) * ny + y) * nz + z;
                    float ddx = cx_[x] - p.x, ddy = cy_[y] - p.y, ddz = cz_[z] - p.z;
                    float d = std::sqrt(ddx * ddx + ddy * ddy + ddz * ddz);
                    float& val = values_[origin_ + x + y * rs_ + z * ss_];
                    if (st[t] == state_unreached || !(d > val)) {
                        val = d;
                        st[t] = state_fixed;
                        closest_[t] = n;
                    }
                }
            }
        }
    }

    // Initial front: every node with a fixed face neighbour, in node order. The fixed
    // nodes do not change during the front, so marking their neighbours and sweeping the
    // marks visits exactly the nodes a full scan would, in the same order.
    const std::ptrdiff_t sx = static_cast<std::ptrdiff_t>(ny) * nz, sy = nz;
    detail::for_each_byte_equal(st, nodes, state_fixed, [&](std::size_t t) {
        const int x = static_cast<int>(t / sx), y = static_cast<int>((t / sy) % ny), z = static_cast<int>(t % nz);
        if (x > 0 && st[t - sx] == state_unreached) st[t - sx] = state_front;
        if (x < nx - 1 && st[t + sx] == state_unreached) st[t + sx] = state_front;
        if (y > 0 && st[t - sy] == state_unreached) st[t - sy] = state_front;
        if (y < ny - 1 && st[t + sy] == state_unreached) st[t + sy] = state_front;
        if (z > 0 && st[t - 1] == state_unreached) st[t - 1] = state_front;
        if (z < nz - 1 && st[t + 1] == state_unreached) st[t + 1] = state_front;
    });
    detail::for_each_byte_equal(st, nodes, state_front, [&](std::size_t t) {
        st[t] = state_unreached;
        update(static_cast<int>(t / sx), static_cast<int>((t / sy) % ny), static_cast<int>(t % nz));
    });

    while (heap_.length() > 0) {
        const HeapEntry3D e = heap_.pop();
        const int x = e.x, y = e.y, z = e.z;
        const std::size_t t = (static_cast<std::size_t>(x) * ny + y) * nz + z;
        if (x > 0 && st[t - sx] != state_fixed) update(x - 1, y, z);
        if (x < nx - 1 && st[t + sx] != state_fixed) update(x + 1, y, z);
        if (y > 0 && st[t - sy] != state_fixed) update(x, y - 1, z);
        if (y < ny - 1 && st[t + sy] != state_fixed) update(x, y + 1, z);
        if (z > 0 && st[t - 1] != state_fixed) update(x, y, z - 1);
        if (z < nz - 1 && st[t + 1] != state_fixed) update(x, y, z + 1);
        st[t] = state_fixed;
    }

    heap_.clear();
    state_.reset();
    closest_.reset();
    coords_.reset();
}

// Nearest, among the points of the face neighbours, to the node itself; a later
// neighbour's point replaces the choice only when strictly nearer.
void FullDistance3D::update(int x, int y, int z) {
    const int nx = mesh_.nx, ny = mesh_.ny, nz = mesh_.nz;
    const std::size_t t = (static_cast<std::size_t>(x) * ny + y) * nz + z;
    std::uint8_t* st = state_.get();
    const std::uint8_t s = st[t];
    if (s == state_fixed) return;
    const float X = cx_[x], Y = cy_[y], Z = cz_[z];
    int best = -1;
    float best_d2 = 0;
    auto consider = [&](std::size_t q) {
        if (st[q] > state_queued) return;  // unreached: no point yet
        const int m = closest_[q];
        const Vec3 p = points_[m];
        float ddx = X - p.x, ddy = Y - p.y, ddz = Z - p.z;
        float d2 = ddx * ddx + ddy * ddy + ddz * ddz;
        if (best < 0 || d2 < best_d2) {
            best = m;
            best_d2 = d2;
        }
    };
    const std::ptrdiff_t sx = static_cast<std::ptrdiff_t>(ny) * nz, sy = nz;
    if (x > 0) consider(t - sx);
    if (x < nx - 1) consider(t + sx);
    if (y > 0) consider(t - sy);
    if (y < ny - 1) consider(t + sy);
    if (z > 0) consider(t - 1);
    if (z < nz - 1) consider(t + 1);
    if (best < 0) return;
    const float d = std::sqrt(best_d2);
    closest_[t] = best;
    values_[origin_ + x + y * rs_ + z * ss_] = d;
    if (s != state_queued) {
        st[t] = state_queued;
        heap_.push(HeapEntry3D{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                               static_cast<std::uint16_t>(z), d});
    }
}

void reinitialize(Ftn3D& phi) {
    const char* what = "reinitialize";
    check_function(phi, what);
    const int nx = phi.values.nx, ny = phi.values.ny, nz = phi.values.nz;
    const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;
    // Sign mask (1 byte) plus the whole-grid distance's working arrays.
    check_level_set_memory(phi.mesh, 1 + 6, 0, what);

    std::vector<std::uint8_t> negative(nodes);
    {
        std::size_t q = 0;
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j) {
                const float* row = phi.values.data + phi.values.index(0, j, k);
                for (int i = 0; i < nx; ++i) negative[q++] = row[i] < 0 ? 1 : 0;
            }
    }

    Pts3D crossings;
    std::vector<std::pair<std::ptrdiff_t, float>> nudged;
    extract(phi, crossings.points, &nudged);
    if (crossings.points.count == 0) {
        // No sign change: nothing to measure from, so phi stays as it was.
        for (const auto& n : nudged) phi.values.data[n.first] = n.second;
        return;
    }

    FullDistance3D work;
    work.compute(crossings.points, phi.mesh, phi);

    std::size_t q = 0;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j) {
            float* row = phi.values.data + phi.values.index(0, j, k);
            for (int i = 0; i < nx; ++i)
                if (negative[q++]) row[i] *= -1.0f;
        }
}

}  // namespace lumenfold
