#include "levelset3d/smooth_flow3d.h"

#include "levelset3d/grid_limits.h"
#include "model/errors.h"
#include "model/stable_step.h"

#include <algorithm>
#include <cmath>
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

int SmoothFlow3D::press(Ftn3D& phi, const Vf3D& velocity, const Ftn3DLocal& distance, const SmoothFlowOptions& o,
                        const WorkContext& ctx) {
    check_sizes(phi, velocity, distance, o);
    const Mesh3D& m = phi.mesh;
    const int nx = m.nx, ny = m.ny, nz = m.nz;
    const float dx = m.dx, dy = m.dy, dz = m.dz;
    const float dt = std::min(std::min(dx, dy), dz);
    const double diffusive = 2.0 / (double(dx) * dx) + 2.0 / (double(dy) * dy) + 2.0 / (double(dz) * dz);

    // The band, in the order of the padded values (x fastest) so the stencils stream.
    nodes_.clear();
    double max_rate = 0;
    const std::uint8_t* tags = distance.tags.data;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const std::size_t t = (static_cast<std::size_t>(x) * ny + y) * nz + z;
                if (tags[t] == TAG_FAR) continue;
                const Vec3 vel = velocity.vectors.data[t];
                const float d = distance.values.at(x, y, z);
                // Evolve's advective rate (in double, as it computes it) plus the diffusive one.
                const double rate = std::fabs(double(vel.x)) / double(dx) + std::fabs(double(vel.y)) / double(dy) +
                                    std::fabs(double(vel.z)) / double(dz) + double(d) * diffusive;
                if (!(rate <= max_rate)) max_rate = std::isnan(max_rate) ? max_rate : rate;  // NaN stays, refused below
                bool rim = false;
                for (int a = std::max(x - 1, 0); a <= std::min(x + 1, nx - 1) && !rim; ++a)
                    for (int b = std::max(y - 1, 0); b <= std::min(y + 1, ny - 1) && !rim; ++b)
                        for (int c = std::max(z - 1, 0); c <= std::min(z + 1, nz - 1) && !rim; ++c)
                            rim = tags[(static_cast<std::size_t>(a) * ny + b) * nz + c] == TAG_FAR;
                nodes_.push_back(Node{phi.values.index(x, y, z), x, y, z, d, vel.x, vel.y, vel.z, rim});
            }
    const int n = substep_count(dt, max_rate, o.cfl, "smooth flow");
    if (nodes_.empty()) return n;
    const float dts = substep_time(dt, n);
    next_.resize(nodes_.size());

    float* p = phi.values.data;
    const std::ptrdiff_t sx = 1, sy = phi.values.row_stride, sz = phi.values.slice_stride;
    const float hx = 0.5f / dx, hy = 0.5f / dy, hz = 0.5f / dz;
    const float ix = 1.0f / (dx * dx), iy = 1.0f / (dy * dy), iz = 1.0f / (dz * dz);
    const float ixy = 0.25f / (dx * dy), ixz = 0.25f / (dx * dz), iyz = 0.25f / (dy * dz);

    // The value at (x + a, y + b, z + c), |a|, |b|, |c| <= 1, from inside the grid: a
    // neighbour beyond the border is extrapolated linearly, axis by axis, as the ghost fill
    // would, so the border's second differences across it vanish.
    auto border_value = [&](const Node& q, int a, int b, int c) {
        auto at = [&](int x, int y, int z) { return p[q.at + (x - q.x) * sx + (y - q.y) * sy + (z - q.z) * sz]; };
        auto line = [&](int x, int y, int z, auto&& self) -> float {
            if (x < 0) return 2.0f * self(0, y, z, self) - self(1, y, z, self);
            if (x >= nx) return 2.0f * self(nx - 1, y, z, self) - self(nx - 2, y, z, self);
            if (y < 0) return 2.0f * self(x, 0, z, self) - self(x, 1, z, self);
            if (y >= ny) return 2.0f * self(x, ny - 1, z, self) - self(x, ny - 2, z, self);
            if (z < 0) return 2.0f * self(x, y, 0, self) - self(x, y, 1, self);
            if (z >= nz) return 2.0f * self(x, y, nz - 1, self) - self(x, y, nz - 2, self);
            return at(x, y, z);
        };
        return line(q.x + a, q.y + b, q.z + c, line);
    };

    auto update = [&](const Node& q) -> float {
        const bool inner = q.x > 0 && q.x < nx - 1 && q.y > 0 && q.y < ny - 1 && q.z > 0 && q.z < nz - 1;
        float s[3][3][3];  // s[a + 1][b + 1][c + 1] = value at (x + a, y + b, z + c)
        if (inner) {
            const float* c0 = p + q.at;
            for (int a = -1; a <= 1; ++a)
                for (int b = -1; b <= 1; ++b)
                    for (int c = -1; c <= 1; ++c) s[a + 1][b + 1][c + 1] = c0[a * sx + b * sy + c * sz];
        } else {
            for (int a = -1; a <= 1; ++a)
                for (int b = -1; b <= 1; ++b)
                    for (int c = -1; c <= 1; ++c) s[a + 1][b + 1][c + 1] = border_value(q, a, b, c);
        }
        const float cc = s[1][1][1];
        const float xm = s[0][1][1], xp = s[2][1][1], ym = s[1][0][1], yp = s[1][2][1], zm = s[1][1][0],
                    zp = s[1][1][2];
        // Convection, as Evolve: an upwind neighbour beyond the border is the node itself.
        const float Dx = q.u > 0 ? (q.x > 0 ? cc - xm : cc - cc) : (q.x < nx - 1 ? xp - cc : cc - cc);
        const float Dy = q.v > 0 ? (q.y > 0 ? cc - ym : cc - cc) : (q.y < ny - 1 ? yp - cc : cc - cc);
        const float Dz = q.w > 0 ? (q.z > 0 ? cc - zm : cc - cc) : (q.z < nz - 1 ? zp - cc : cc - cc);
        float val = cc;
        val -= Dx * dts * q.u / dx;
        val -= Dy * q.v * dts / dy;
        val -= Dz * q.w * dts / dz;
        // Distance-weighted mean curvature times |grad phi|, central differences.
        const float px = (xp - xm) * hx, py = (yp - ym) * hy, pz = (zp - zm) * hz;
        const float pxx = (xp - 2.0f * cc + xm) * ix, pyy = (yp - 2.0f * cc + ym) * iy,
                    pzz = (zp - 2.0f * cc + zm) * iz;
        const float pxy = (s[2][2][1] - s[2][0][1] - s[0][2][1] + s[0][0][1]) * ixy;
        const float pxz = (s[2][1][2] - s[2][1][0] - s[0][1][2] + s[0][1][0]) * ixz;
        const float pyz = (s[1][2][2] - s[1][2][0] - s[1][0][2] + s[1][0][0]) * iyz;
        const float g2 = px * px + py * py + pz * pz;
        const float num = (pyy + pzz) * px * px + (pxx + pzz) * py * py + (pxx + pyy) * pz * pz -
                          2.0f * (px * py * pxy + px * pz * pxz + py * pz * pyz);
        val += dts * q.d * (num / (g2 + 1e-12f));
        // The band's rim keeps its sign (see the header).
        if (q.rim && (val < 0) != (cc < 0)) return cc;
        return val;
    };

    // Each sub-step computes every new value from the old ones, then stores them; the
    // band is sliced over the context's threads for both passes, and since no value is
    // read in the pass that writes it, the slicing changes no bit.
    const std::size_t count = nodes_.size();
    constexpr std::size_t chunk = 2048;
    const int chunks = static_cast<int>((count + chunk - 1) / chunk);
    auto chunk_range = [&](int b, int e, auto&& f) {
        for (std::size_t k = static_cast<std::size_t>(b) * chunk,
                         end = std::min(count, static_cast<std::size_t>(e) * chunk);
             k < end; ++k)
            f(k);
    };
    for (int step = 0; step < n; ++step) {
        ctx.slices(chunks, count * 27,
                   [&](int b, int e) { chunk_range(b, e, [&](std::size_t k) { next_[k] = update(nodes_[k]); }); });
        ctx.slices(chunks, count,
                   [&](int b, int e) { chunk_range(b, e, [&](std::size_t k) { p[nodes_[k].at] = next_[k]; }); });
    }
    return n;
}

int smooth_press(Ftn3D& phi, const Vf3D& velocity, const Ftn3DLocal& distance, const SmoothFlowOptions& options,
                 const WorkContext& ctx) {
    SmoothFlow3D f;
    return f.press(phi, velocity, distance, options, ctx);
}

}  // namespace lumenfold
