#include "levelset3d/smooth_flow3d.h"

#include "levelset3d/grid_limits.h"
#include "model/errors.h"
#include "model/stable_step.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace lumenfold {

namespace {

void check_sizes(const Ftn3D& phi, const Vf3D& velocity, const Ftn3DLocal& distance, const SmoothFlowOptions& o) {
    const char* what = "smooth flow";
    check_level_set_mesh(phi.mesh, what);
    const Mesh3D& m = phi.mesh;
    auto same = [&](int a, int b, int c) { return a == m.nx && b == m.ny && c == m.nz; };
    if (!phi.values.data || !same(phi.values.nx, phi.values.ny, phi.values.nz))
        throw MeshError("smooth flow: the level function's values do not match its mesh");
    const std::size_t nodes = static_cast<std::size_t>(m.nx) * m.ny * m.nz;
    if (!same(velocity.mesh.nx, velocity.mesh.ny, velocity.mesh.nz) ||
        static_cast<std::size_t>(velocity.vectors.count) != nodes)
        throw MeshError("smooth flow: the velocity field has " + std::to_string(velocity.mesh.nx) + " x " +
                        std::to_string(velocity.mesh.ny) + " x " + std::to_string(velocity.mesh.nz) +
                        " nodes, the level function " + std::to_string(m.nx) + " x " + std::to_string(m.ny) + " x " +
                        std::to_string(m.nz));
    if (!distance.values.data || !distance.tags.data ||
        !same(distance.values.nx, distance.values.ny, distance.values.nz) ||
        !same(distance.tags.nx, distance.tags.ny, distance.tags.nz))
        throw MeshError("smooth flow: the distance function does not have the level function's node counts");
    if (!(o.cfl > 0 && o.cfl <= 1))
        throw MeshError("smooth flow: the stability factor must lie in (0, 1], got " + std::to_string(o.cfl));
}

}  // namespace

// The band, in the order of the padded values (x fastest) so the stencils stream. The
// tags (z fastest) are scanned in their own order, plane by plane over the threads,
// skipping eight far nodes at a time; there each band node's rim flag (its 26 neighbours'
// tags lie in the same few cache lines) and velocity are read. A counting sort by (z, y),
// stable in x, then puts the band in the padded order, and the distances are read in it.
// The lists come out the same on any thread count.
void SmoothFlow3D::find_band(const Ftn3D& phi, const Vf3D& velocity, const Ftn3DLocal& distance,
                             const WorkContext& ctx) {
    const Mesh3D& m = phi.mesh;
    const int nx = m.nx, ny = m.ny, nz = m.nz;
    const std::size_t line = static_cast<std::size_t>(ny) * nz, count = line * nx;
    const std::uint8_t* tags = distance.tags.data;
    const Vec3* vel = velocity.vectors.data;

    found_.resize(static_cast<std::size_t>(nx));
    ctx.slices(nx, count, [&](int x0, int x1) {
        for (int x = x0; x < x1; ++x) {
            std::vector<Found>& out = found_[static_cast<std::size_t>(x)];
            out.clear();
            const std::size_t base = static_cast<std::size_t>(x) * line;
            const std::uint8_t* plane = tags + base;
            auto far = [&](int a, int b, int c) {
                return tags[(static_cast<std::size_t>(a) * ny + b) * nz + c] == TAG_FAR;
            };
            for (std::size_t i = 0; i < line;) {
                if (i + 8 <= line) {
                    std::uint64_t eight;
                    std::memcpy(&eight, plane + i, 8);
                    if (eight == 0) {
                        i += 8;
                        continue;
                    }
                }
                if (plane[i] != TAG_FAR) {
                    const int y = static_cast<int>(i / nz), z = static_cast<int>(i % nz);
                    bool rim = false;
                    for (int a = std::max(x - 1, 0); a <= std::min(x + 1, nx - 1) && !rim; ++a)
                        for (int b = std::max(y - 1, 0); b <= std::min(y + 1, ny - 1) && !rim; ++b)
                            for (int c = std::max(z - 1, 0); c <= std::min(z + 1, nz - 1) && !rim; ++c)
                                rim = far(a, b, c);
                    const Vec3 v = vel[base + i];
                    out.push_back(Found{static_cast<std::int64_t>(base + i) | (rim ? rim_bit : 0), v.x, v.y, v.z});
                }
                ++i;
            }
        }
    });

    // Counting sort by the row (z, y); x ascending within a row, as the planes come.
    rows_.assign(line + 1, 0);
    std::size_t total = 0;
    for (const std::vector<Found>& plane : found_) {
        total += plane.size();
        for (const Found& f : plane) {
            const std::size_t t = static_cast<std::size_t>(f.key & index_bits) % line;
            ++rows_[(t % nz) * ny + t / nz + 1];
        }
    }
    for (std::size_t r = 1; r <= line; ++r) rows_[r] += rows_[r - 1];
    planes_.resize(static_cast<std::size_t>(nz) + 1);
    for (int z = 0; z <= nz; ++z) planes_[static_cast<std::size_t>(z)] = rows_[static_cast<std::size_t>(z) * ny];
    sorted_.resize(total);
    for (const std::vector<Found>& plane : found_)
        for (const Found& f : plane) {
            const std::size_t t = static_cast<std::size_t>(f.key & index_bits) % line;
            sorted_[rows_[(t % nz) * ny + t / nz]++] = f;
        }

    // The padded index, the distance and the largest rate, in chunks over the threads.
    const double dx = m.dx, dy = m.dy, dz = m.dz;
    const double diffusive = 2.0 / (dx * dx) + 2.0 / (dy * dy) + 2.0 / (dz * dz);
    band_.resize(total);
    constexpr std::size_t chunk = 4096;
    const int chunks = static_cast<int>((total + chunk - 1) / chunk);
    rates_.assign(static_cast<std::size_t>(chunks), 0.0);
    ctx.slices(chunks, total * 4, [&](int b, int e) {
        for (int g = b; g < e; ++g) {
            double max_rate = 0;
            for (std::size_t k = static_cast<std::size_t>(g) * chunk, ke = std::min(total, k + chunk); k < ke; ++k) {
                const Found& f = sorted_[k];
                const std::size_t t = static_cast<std::size_t>(f.key & index_bits);
                const int x = static_cast<int>(t / line), y = static_cast<int>(t % line / nz),
                          z = static_cast<int>(t % nz);
                const float d = distance.values.at(x, y, z);
                // Evolve's advective rate (in double, as it computes it) plus the diffusive one.
                const double rate = std::fabs(double(f.u)) / dx + std::fabs(double(f.v)) / dy +
                                    std::fabs(double(f.w)) / dz + double(d) * diffusive;
                if (!(rate <= max_rate)) max_rate = std::isnan(max_rate) ? max_rate : rate;  // NaN stays
                const bool border = x == 0 || x == nx - 1 || y == 0 || y == ny - 1 || z == 0 || z == nz - 1;
                band_[k] = Band{phi.values.index(x, y, z) | (f.key & rim_bit) | (border ? border_bit : 0), d, f.u,
                                f.v, f.w};
            }
            rates_[static_cast<std::size_t>(g)] = max_rate;
        }
    });
    max_rate_ = 0;
    for (double r : rates_)
        if (!(r <= max_rate_)) max_rate_ = std::isnan(max_rate_) ? max_rate_ : r;
}

int SmoothFlow3D::press(Ftn3D& phi, const Vf3D& velocity, const Ftn3DLocal& distance, const SmoothFlowOptions& o,
                        const WorkContext& ctx) {
    check_sizes(phi, velocity, distance, o);
    const StepScope scope(ctx, "smooth flow");
    const Mesh3D& m = phi.mesh;
    const int nx = m.nx, ny = m.ny, nz = m.nz;
    const float dx = m.dx, dy = m.dy, dz = m.dz;
    const float dt = std::min(std::min(dx, dy), dz);

    find_band(phi, velocity, distance, ctx);
    const int n = substep_count(dt, max_rate_, o.cfl, "smooth flow");
    const std::size_t count = band_.size();
    if (count == 0) return n;
    const float dts = substep_time(dt, n);
    next_.resize(count);

    float* p = phi.values.data;
    const std::ptrdiff_t sx = 1, sy = phi.values.row_stride, sz = phi.values.slice_stride;
    const float hx = 0.5f / dx, hy = 0.5f / dy, hz = 0.5f / dz;
    const float ix = 1.0f / (dx * dx), iy = 1.0f / (dy * dy), iz = 1.0f / (dz * dz);
    const float ixy = 0.25f / (dx * dy), ixz = 0.25f / (dx * dz), iyz = 0.25f / (dy * dz);

    // The new value from the stencil's 19 values (c(a, b, c) = value at (x + a, y + b,
    // z + c)) and the upwind differences, the same expressions in the same order for the
    // inner and the border nodes.
    auto value = [&](float cc, float xm, float xp, float ym, float yp, float zm, float zp, float Dx, float Dy,
                     float Dz, float pxy_sum, float pxz_sum, float pyz_sum, float d, float u, float v, float w,
                     bool rim) {
        float val = cc;
        val -= Dx * dts * u / dx;
        val -= Dy * v * dts / dy;
        val -= Dz * w * dts / dz;
        // Distance-weighted mean curvature times |grad phi|, central differences.
        const float px = (xp - xm) * hx, py = (yp - ym) * hy, pz = (zp - zm) * hz;
        const float pxx = (xp - 2.0f * cc + xm) * ix, pyy = (yp - 2.0f * cc + ym) * iy,
                    pzz = (zp - 2.0f * cc + zm) * iz;
        const float pxy = pxy_sum * ixy, pxz = pxz_sum * ixz, pyz = pyz_sum * iyz;
        const float g2 = px * px + py * py + pz * pz;
        const float num = (pyy + pzz) * px * px + (pxx + pzz) * py * py + (pxx + pyy) * pz * pz -
                          2.0f * (px * py * pxy + px * pz * pxz + py * pz * pyz);
        val += dts * d * (num / (g2 + 1e-12f));
        // The band's rim keeps its sign (see the header).
        if (rim && (val < 0) != (cc < 0)) return cc;
        return val;
    };

    auto inner_update = [&](const Band& q) -> float {
        const float* c0 = p + (q.key & index_bits);
        const float cc = c0[0];
        const float xm = c0[-sx], xp = c0[sx], ym = c0[-sy], yp = c0[sy], zm = c0[-sz], zp = c0[sz];
        // Convection, as Evolve (off the border the upwind neighbour is always in the grid).
        const float Dx = q.u > 0 ? cc - xm : xp - cc;
        const float Dy = q.v > 0 ? cc - ym : yp - cc;
        const float Dz = q.w > 0 ? cc - zm : zp - cc;
        const float pxy_sum = c0[sx + sy] - c0[sx - sy] - c0[-sx + sy] + c0[-sx - sy];
        const float pxz_sum = c0[sx + sz] - c0[sx - sz] - c0[-sx + sz] + c0[-sx - sz];
        const float pyz_sum = c0[sy + sz] - c0[sy - sz] - c0[-sy + sz] + c0[-sy - sz];
        return value(cc, xm, xp, ym, yp, zm, zp, Dx, Dy, Dz, pxy_sum, pxz_sum, pyz_sum, q.d, q.u, q.v, q.w,
                     (q.key & rim_bit) != 0);
    };

    // A border node: a neighbour beyond the border is extrapolated linearly, axis by axis,
    // as the ghost fill would, so the border's second differences across it vanish.
    auto border_update = [&](const Band& q) -> float {
        const std::int64_t at = q.key & index_bits, off = at - phi.values.origin;
        const int qz = static_cast<int>(off / sz), qy = static_cast<int>(off % sz / sy),
                  qx = static_cast<int>(off % sz % sy);
        auto value_at = [&](int x, int y, int z) { return p[at + (x - qx) * sx + (y - qy) * sy + (z - qz) * sz]; };
        auto line = [&](int x, int y, int z, auto&& self) -> float {
            if (x < 0) return 2.0f * self(0, y, z, self) - self(1, y, z, self);
            if (x >= nx) return 2.0f * self(nx - 1, y, z, self) - self(nx - 2, y, z, self);
            if (y < 0) return 2.0f * self(x, 0, z, self) - self(x, 1, z, self);
            if (y >= ny) return 2.0f * self(x, ny - 1, z, self) - self(x, ny - 2, z, self);
            if (z < 0) return 2.0f * self(x, y, 0, self) - self(x, y, 1, self);
            if (z >= nz) return 2.0f * self(x, y, nz - 1, self) - self(x, y, nz - 2, self);
            return value_at(x, y, z);
        };
        auto c = [&](int a, int b, int e) { return line(qx + a, qy + b, qz + e, line); };
        const float cc = c(0, 0, 0);
        const float xm = c(-1, 0, 0), xp = c(1, 0, 0), ym = c(0, -1, 0), yp = c(0, 1, 0), zm = c(0, 0, -1),
                    zp = c(0, 0, 1);
        // Convection, as Evolve: an upwind neighbour beyond the border is the node itself.
        const float Dx = q.u > 0 ? (qx > 0 ? cc - xm : cc - cc) : (qx < nx - 1 ? xp - cc : cc - cc);
        const float Dy = q.v > 0 ? (qy > 0 ? cc - ym : cc - cc) : (qy < ny - 1 ? yp - cc : cc - cc);
        const float Dz = q.w > 0 ? (qz > 0 ? cc - zm : cc - cc) : (qz < nz - 1 ? zp - cc : cc - cc);
        const float pxy_sum = c(1, 1, 0) - c(1, -1, 0) - c(-1, 1, 0) + c(-1, -1, 0);
        const float pxz_sum = c(1, 0, 1) - c(1, 0, -1) - c(-1, 0, 1) + c(-1, 0, -1);
        const float pyz_sum = c(0, 1, 1) - c(0, 1, -1) - c(0, -1, 1) + c(0, -1, -1);
        return value(cc, xm, xp, ym, yp, zm, zp, Dx, Dy, Dz, pxy_sum, pxz_sum, pyz_sum, q.d, q.u, q.v, q.w,
                     (q.key & rim_bit) != 0);
    };

    // Each sub-step computes every new value from the old ones (Jacobi), in one pass over
    // the band, plane by plane (z), in slabs of planes over the context's threads. A
    // plane's new values are stored once the next plane is done, since only its two
    // neighbour planes read it; a slab's first and last planes, which the neighbouring
    // slabs read, keep theirs until every slab is done. So every value read is one from
    // before the sub-step, and the slicing changes no bit. The slabs are cut from runs of
    // planes holding about equal numbers of band nodes.
    groups_.clear();
    {
        const std::size_t target = count / 64 + 1;
        std::size_t since = 0;
        for (int z = 0; z < nz; ++z) {
            if (since == 0) groups_.push_back(z);
            since += planes_[static_cast<std::size_t>(z) + 1] - planes_[static_cast<std::size_t>(z)];
            if (since >= target) since = 0;
        }
        groups_.push_back(nz);
    }
    const int group_count = static_cast<int>(groups_.size()) - 1;
    held_.assign(static_cast<std::size_t>(nz), 0);
    float* next = next_.data();
    const Band* band = band_.data();
    auto compute = [&](int z) {
        for (std::size_t k = planes_[static_cast<std::size_t>(z)], ke = planes_[static_cast<std::size_t>(z) + 1];
             k < ke; ++k)
            next[k] = band[k].key & border_bit ? border_update(band[k]) : inner_update(band[k]);
    };
    auto store = [&](int z) {
        for (std::size_t k = planes_[static_cast<std::size_t>(z)], ke = planes_[static_cast<std::size_t>(z) + 1];
             k < ke; ++k)
            p[band[k].key & index_bits] = next[k];
    };
    for (int step = 0; step < n; ++step) {
        ctx.slices(group_count, count * 27, [&](int b, int e) {
            const int z0 = groups_[static_cast<std::size_t>(b)], z1 = groups_[static_cast<std::size_t>(e)];
            for (int z = z0; z < z1; ++z) {
                compute(z);
                if (z - 1 > z0) store(z - 1);
                held_[static_cast<std::size_t>(z)] = z == z0 || z == z1 - 1;
            }
        });
        for (int z = 0; z < nz; ++z)
            if (held_[static_cast<std::size_t>(z)]) store(z);
        ctx.check(static_cast<std::size_t>(step) + 1, static_cast<std::size_t>(n));
    }
    return n;
}

int smooth_press(Ftn3D& phi, const Vf3D& velocity, const Ftn3DLocal& distance, const SmoothFlowOptions& options,
                 const WorkContext& ctx) {
    SmoothFlow3D f;
    return f.press(phi, velocity, distance, options, ctx);
}

}  // namespace lumenfold
