#include "levelset3d/evolve3d.h"

#include "levelset3d/big_alloc.h"
#include "levelset3d/grid_limits.h"
#include "levelset3d/parallel.h"
#include "model/errors.h"
#include "model/ghost_fill.h"
#include "model/stable_step.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace lumenfold {

void make_velocity(const Ftn3DLocal& distance, Vf3D& velocity) {
    const char* what = "the velocity field";
    check_level_set_function(distance, what);
    const Mesh3D& m = distance.mesh;
    const int nx = m.nx, ny = m.ny, nz = m.nz;
    if (distance.tags.nx != nx || distance.tags.ny != ny || distance.tags.nz != nz || !distance.tags.data)
        throw MeshError("the velocity field: the distance function's tags do not match its mesh");
    check_level_set_memory(m, sizeof(Vec3), 0, what);

    velocity.reset(m);  // zeroed: far nodes keep the zero vector
    Text name(distance.name);
    name.append(" gradient");
    velocity.name = name;

    const std::uint8_t* tags = distance.tags.data;
    const PaddedArray3D& d = distance.values;
    const std::ptrdiff_t sx = static_cast<std::ptrdiff_t>(ny) * nz, sy = nz;
    const std::ptrdiff_t vx = 1, vy = d.row_stride, vz = d.slice_stride;
    const float hx = m.dx, hy = m.dy, hz = m.dz;
    // Derivative along one axis from the band neighbours on it.
    auto slope = [](bool lower, bool upper, float lo, float c, float hi, float h) -> float {
        if (lower && upper) return (hi - lo) / h * 0.5f;
        if (upper) return (hi - c) / h;
        if (lower) return (c - lo) / h;
        return 0.0f;
    };
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            const std::size_t line = (static_cast<std::size_t>(x) * ny + y) * nz;
            for (int z = 0; z < nz; ++z) {
                const std::size_t t = line + z;
                if (tags[t] == TAG_FAR) continue;
                const std::ptrdiff_t i = d.index(x, y, z);
                const float c = d.data[i];
                float gx = slope(x > 0 && tags[t - sx] != TAG_FAR, x < nx - 1 && tags[t + sx] != TAG_FAR,
                                 x > 0 ? d.data[i - vx] : 0.0f, c, x < nx - 1 ? d.data[i + vx] : 0.0f, hx);
                float gy = slope(y > 0 && tags[t - sy] != TAG_FAR, y < ny - 1 && tags[t + sy] != TAG_FAR,
                                 y > 0 ? d.data[i - vy] : 0.0f, c, y < ny - 1 ? d.data[i + vy] : 0.0f, hy);
                float gz = slope(z > 0 && tags[t - 1] != TAG_FAR, z < nz - 1 && tags[t + 1] != TAG_FAR,
                                 z > 0 ? d.data[i - vz] : 0.0f, c, z < nz - 1 ? d.data[i + vz] : 0.0f, hz);
                velocity.vectors.data[t] = Vec3{-gx, -gy, -gz};
            }
        }
}

int evolve_step(Ftn3D& phi, const Vf3D& velocity, float cfl) {
    Evolve3D e;
    return e.step(phi, velocity, cfl);
}

int Evolve3D::step(Ftn3D& phi, const Vf3D& velocity, float cfl) {
    const char* what = "evolve";
    check_level_set_function(phi, what);
    const Mesh3D& m = phi.mesh;
    const int nx = m.nx, ny = m.ny, nz = m.nz;
    const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;
    if (velocity.mesh.nx != nx || velocity.mesh.ny != ny || velocity.mesh.nz != nz ||
        static_cast<std::size_t>(velocity.vectors.count) != nodes)
        throw MeshError("evolve: the velocity field has " + std::to_string(velocity.mesh.nx) + " x " +
                        std::to_string(velocity.mesh.ny) + " x " + std::to_string(velocity.mesh.nz) +
                        " nodes, the level function " + std::to_string(nx) + " x " + std::to_string(ny) + " x " +
                        std::to_string(nz));
    const float dt = std::min(std::min(m.dx, m.dy), m.dz);
    const int n = substep_count(dt, max_advection_rate(velocity, m.dx, m.dy, m.dz), cfl, what);
    const float h = substep_time(dt, n);
    for (int s = 0; s < n; ++s) once(phi, velocity, h, cfl > 0);
    return n;
}

void Evolve3D::once(Ftn3D& phi, const Vf3D& velocity, float dt, bool hold) {
    const char* what = "evolve";
    const Mesh3D& m = phi.mesh;
    const int nx = m.nx, ny = m.ny, nz = m.nz;
    if (copy_.nx != nx || copy_.ny != ny || copy_.nz != nz || !copy_.data) {
        copy_.release();
        check_level_set_memory(m, 0, 1, what);
        detail::allocate_for_overwrite(copy_, nx, ny, nz);  // copy_cells_from writes every cell
    }
    {
        const std::size_t cells = copy_.cell_count(), slab = static_cast<std::size_t>(copy_.slice_stride);
        const int slabs = nz + 6;
        detail::parallel_slices(slabs, cells, [&](int b, int e) {
            std::memcpy(copy_.data + slab * b, phi.values.data + slab * b, slab * static_cast<std::size_t>(e - b) * sizeof(float));
        });
    }
    copy_.boundary_kind = 1;
    fill_ghosts(copy_);
    if (hold) hold_border_ghosts(copy_);

    const float dx = m.dx, dy = m.dy, dz = m.dz;
    const float* c = copy_.data;
    float* p = phi.values.data;
    const Vec3* vel = velocity.vectors.data;
    const std::ptrdiff_t rs = copy_.row_stride, ss = copy_.slice_stride;
    // Every node reads only the copy, so the nodes may be visited in any order and by
    // several threads; tiles of 16 z values keep the velocity (z fastest) and the values
    // (x fastest) streaming.
    auto rows = [&, nx, nz](int y_begin, int y_end) {
        constexpr int tile = 16;
        for (int y = y_begin; y < y_end; ++y)
            for (int kb = 0; kb < nz; kb += tile) {
                const int ke = std::min(kb + tile, nz);
                for (int x = 0; x < nx; ++x) {
                    const Vec3* vl = vel + (static_cast<std::size_t>(x) * ny + y) * nz;
                    for (int z = kb; z < ke; ++z) {
                        const std::ptrdiff_t i = copy_.index(x, y, z);
                        const float u = vl[z].x, v = vl[z].y, w = vl[z].z;
                        const float cc = c[i];
                        float val = p[i];
                        const float Dx = u > 0 ? cc - c[i - 1] : c[i + 1] - cc;
                        const float Dy = v > 0 ? cc - c[i - rs] : c[i + rs] - cc;
                        const float Dz = w > 0 ? cc - c[i - ss] : c[i + ss] - cc;
                        // With no velocity each term is a signed zero, which leaves a finite
                        // non-zero value as it is: the three divisions are skipped.
                        if (u == 0 && v == 0 && w == 0 && val != 0 && std::isfinite(val) && std::isfinite(Dx) &&
                            std::isfinite(Dy) && std::isfinite(Dz))
                            continue;
                        val -= Dx * dt * u / dx;
                        val -= Dy * v * dt / dy;
                        val -= Dz * w * dt / dz;
                        p[i] = val;
                    }
                }
            }
    };
    detail::parallel_slices(ny, static_cast<std::size_t>(nx) * ny * nz, rows);
}

}  // namespace lumenfold
