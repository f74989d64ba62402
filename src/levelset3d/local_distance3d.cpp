#include "levelset3d/local_distance3d.h"

#include "levelset3d/byte_scan.h"
#include "levelset3d/grid_limits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumenfold {

namespace {
// A FAR node queued for the initial front; restored to TAG_FAR before it is updated.
constexpr std::uint8_t front_mark = 0x80;
}  // namespace

void compute_local_distance(const Vec3Array& points, const Mesh3D& mesh, Ftn3DLocal& target) {
    LocalDistance3D work;
    work.compute(points, mesh, target);
}

void LocalDistance3D::compute(const Vec3Array& points, const Mesh3D& mesh, Ftn3DLocal& target) {
    const char* what = "the 3D distance function";
    check_level_set_mesh(mesh, what);
    // values (padded), tags (1 byte) and closest (4 bytes, touched in the band only).
    check_level_set_memory(mesh, 5, 1, what);

    const int nx = mesh.nx, ny = mesh.ny, nz = mesh.nz;
    const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;
    mesh_ = mesh;
    target.mesh = mesh;
    target.tags.resize(nx, ny, nz);
    std::fill(target.tags.data, target.tags.data + target.tags.cell_count(), std::uint8_t{TAG_FAR});
    closest_.reset(new std::int32_t[nodes]);
    target.values.release();
    target.values.allocate(nx, ny, nz);
    PaddedArray3D& v = target.values;
    for (int k = -1; k <= nz; ++k)
        for (int j = -1; j <= ny; ++j) {
            float* row = v.data + v.index(-1, j, k);
            std::fill(row, row + nx + 2, local_distance_unreached);
        }
    band_width_ = 3.0f * std::max(std::max(mesh.dx, mesh.dy), mesh.dz);

    points_ = points.data;
    values_ = v.data;
    tags_ = target.tags.data;
    rs_ = v.row_stride;
    ss_ = v.slice_stride;
    origin_ = v.origin;
    coords_.reset(new float[static_cast<std::size_t>(nx) + ny + nz]);
    float* c = coords_.get();
    for (int i = 0; i < nx; ++i) c[i] = mesh.coord_x(i);
    for (int j = 0; j < ny; ++j) c[nx + j] = mesh.coord_y(j);
    for (int k = 0; k < nz; ++k) c[nx + ny + k] = mesh.coord_z(k);
    cx_ = c;
    cy_ = c + nx;
    cz_ = c + nx + ny;
    heap_.clear();

    // Seeding: exact distances at the corners of each point's cell; the earlier point
    // keeps a node on a tie. Corners outside the grid are skipped.
    for (int n = 0; n < points.count; ++n) {
        const Vec3 p = points.data[n];
        const int a = mesh.index_x(p.x), b = mesh.index_y(p.y), cc = mesh.index_z(p.z);
        for (int x = a; x <= a + 1; ++x) {
            if (x < 0 || x >= nx) continue;
            for (int y = b; y <= b + 1; ++y) {
                if (y < 0 || y >= ny) continue;
                for (int z = cc; z <= cc + 1; ++z) {
                    if (z < 0 || z >= nz) continue;
                    std::size_t t = (static_cast<std::size_t>(x) * ny + y) * nz + z;
                    if (tags_[t] != TAG_KNOWN) {
                        tags_[t] = TAG_KNOWN;
                        closest_[t] = -1;
                    }
                    float ddx = cx_[x] - p.x, ddy = cy_[y] - p.y, ddz = cz_[z] - p.z;
                    float d = std::sqrt(ddx * ddx + ddy * ddy + ddz * ddz);
                    float& val = values_[origin_ + x + y * rs_ + z * ss_];
                    if (d < val) {
                        val = d;
                        closest_[t] = n;
                    }
                }
            }
        }
    }

    // Initial front: interior nodes with a seeded face neighbour, in node order. Only the
    // neighbours of seeded nodes can qualify, so they are marked and then visited by a
    // sweep over the tags; the marks do not change which node is seeded, so the visiting
    // order and every update are those of a full scan.
    if (nx >= 3 && ny >= 3 && nz >= 3) {
        const std::ptrdiff_t sx = static_cast<std::ptrdiff_t>(ny) * nz, sy = nz;
        // Only seeded nodes are KNOWN at this point.
        detail::for_each_byte_equal(tags_, nodes, TAG_KNOWN, [&](std::size_t t) {
            const int x = static_cast<int>(t / sx), y = static_cast<int>((t / sy) % ny), z = static_cast<int>(t % nz);
            auto mark = [&](int xi, int yi, int zi, std::ptrdiff_t off) {
                if (xi < 1 || xi > nx - 2 || yi < 1 || yi > ny - 2 || zi < 1 || zi > nz - 2) return;
                std::uint8_t& g = tags_[t + off];
                if (g == TAG_FAR) g = front_mark;
            };
            mark(x - 1, y, z, -sx);
            mark(x + 1, y, z, sx);
            mark(x, y - 1, z, -sy);
            mark(x, y + 1, z, sy);
            mark(x, y, z - 1, -1);
            mark(x, y, z + 1, 1);
        });
        detail::for_each_byte_equal(tags_, nodes, front_mark, [&](std::size_t t) {
            tags_[t] = TAG_FAR;
            int x = static_cast<int>(t / sx), y = static_cast<int>((t / sy) % ny), z = static_cast<int>(t % nz);
            update(x, y, z);
        });
    }

    // March until the first accepted key beyond the band.
    const std::ptrdiff_t sx = static_cast<std::ptrdiff_t>(ny) * nz, sy = nz;
    while (heap_.length() > 0) {
        HeapEntry3D e = heap_.pop();
        if (e.key > band_width_) break;  // the popped node stays TAG_TRIAL
        const int x = e.x, y = e.y, z = e.z;
        const std::size_t t = (static_cast<std::size_t>(x) * ny + y) * nz + z;
        if (x > 0 && tags_[t - sx] != TAG_KNOWN) update(x - 1, y, z);
        if (x < nx - 1 && tags_[t + sx] != TAG_KNOWN) update(x + 1, y, z);
        if (y > 0 && tags_[t - sy] != TAG_KNOWN) update(x, y - 1, z);
        if (y < ny - 1 && tags_[t + sy] != TAG_KNOWN) update(x, y + 1, z);
        if (z > 0 && tags_[t - 1] != TAG_KNOWN) update(x, y, z - 1);
        if (z < nz - 1 && tags_[t + 1] != TAG_KNOWN) update(x, y, z + 1);
        tags_[t] = TAG_KNOWN;
    }

    heap_.clear();
    closest_.reset();
    coords_.reset();
    points_ = nullptr;
    values_ = nullptr;
    tags_ = nullptr;
}

// The nearest point of the smallest value in the 3 x 3 x 3 block (the node itself
// included, nodes outside the grid excluded) becomes the node's point. The first
// candidate is (x-1, y, z), so it wins every tie it takes part in; without it the first
// node of the scan starts.
void LocalDistance3D::update(int x, int y, int z) {
    const int nx = mesh_.nx, ny = mesh_.ny, nz = mesh_.nz;
    const std::size_t t = (static_cast<std::size_t>(x) * ny + y) * nz + z;
    const std::uint8_t tag = tags_[t];
    if (tag == TAG_KNOWN) return;

    const int x0 = x > 0 ? x - 1 : x, x1 = x < nx - 1 ? x + 1 : x;
    const int y0 = y > 0 ? y - 1 : y, y1 = y < ny - 1 ? y + 1 : y;
    const int z0 = z > 0 ? z - 1 : z, z1 = z < nz - 1 ? z + 1 : z;
    int bx, by, bz;
    if (x > 0) {
        bx = x - 1;
        by = y;
        bz = z;
    } else {
        bx = x0;
        by = y0;
        bz = z0;
    }
    float best = values_[origin_ + bx + by * rs_ + bz * ss_];
    for (int xi = x0; xi <= x1; ++xi)
        for (int yi = y0; yi <= y1; ++yi) {
            const float* line = values_ + origin_ + xi + yi * rs_;
            for (int zi = z0; zi <= z1; ++zi) {
                float val = line[zi * ss_];
                if (val < best) {
                    best = val;
                    bx = xi;
                    by = yi;
                    bz = zi;
                }
            }
        }
    const std::size_t bt = (static_cast<std::size_t>(bx) * ny + by) * nz + bz;
    const std::uint8_t btag = tags_[bt];
    const int m = (btag == TAG_TRIAL || btag == TAG_KNOWN) ? closest_[bt] : -1;
    if (m < 0) return;

    const Vec3 p = points_[m];
    float ddx = cx_[x] - p.x, ddy = cy_[y] - p.y, ddz = cz_[z] - p.z;
    float d = std::sqrt(ddx * ddx + ddy * ddy + ddz * ddz);
    closest_[t] = m;
    values_[origin_ + x + y * rs_ + z * ss_] = d;
    if (tag == TAG_FAR) {
        tags_[t] = TAG_TRIAL;
        heap_.push(HeapEntry3D{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                               static_cast<std::uint16_t>(z), d});
    }
}

}  // namespace lumenfold
