#include "io/export.h"

#include "io/npy.h"
#include "io/vti.h"
#include "model/errors.h"

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace lumenfold {

namespace {
bool ends_with(const std::string& s, const char* suf) {
    std::string t(suf);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}
enum class Kind { npy, vti };
Kind kind_of(const std::string& path) {
    if (ends_with(path, ".npy")) return Kind::npy;
    if (ends_with(path, ".vti")) return Kind::vti;
    throw FileError(path + ": unknown output format (use .npy or .vti)");
}
VtiGrid grid_of(const Mesh3D& m) {
    return VtiGrid{m.nx, m.ny, m.nz, m.coord_x(0), m.coord_y(0), m.coord_z(0), m.dx, m.dy, m.dz};
}
// x-slabs i0 .. i0 + count - 1 of a padded array (x fastest) in C order, z fastest:
// out[(i - i0) * pitch + j * nz + k] = v.at(i, j, k). Tiles of 4 x-nodes by 4 z-nodes are
// transposed in registers, so both sides move in whole vectors; 16 z-slices at a time,
// row after row, so each step writes whole cache lines of the block and reads from few
// pages (a loop over z alone would touch a new page for every 16 values).
constexpr int kSlabs = 16;
void gather_slabs(const PaddedArray3D& v, int i0, int count, float* out, std::size_t pitch) {
    const int ny = v.ny, nz = v.nz;
    const std::ptrdiff_t ss = v.slice_stride;
    const std::size_t slab = pitch;
    auto at = [&](int i, int j, int k) -> float& {
        return out[static_cast<std::size_t>(i) * pitch + static_cast<std::size_t>(j) * nz + k];
    };
    constexpr int kZ = 16;
    for (int k0 = 0; k0 < nz; k0 += kZ) {
        const int k1 = std::min(nz, k0 + kZ);
        for (int j = 0; j < ny; ++j) {
            int k = k0;
#if defined(__SSE2__)
            for (; k + 4 <= k1; k += 4) {
                int i = 0;
                for (; i + 4 <= count; i += 4) {
                    const float* src = v.data + v.index(i0 + i, j, k);
                    __m128 r0 = _mm_loadu_ps(src), r1 = _mm_loadu_ps(src + ss), r2 = _mm_loadu_ps(src + 2 * ss),
                           r3 = _mm_loadu_ps(src + 3 * ss);
                    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                    float* dst = &at(i, j, k);
                    _mm_storeu_ps(dst, r0);
                    _mm_storeu_ps(dst + slab, r1);
                    _mm_storeu_ps(dst + 2 * slab, r2);
                    _mm_storeu_ps(dst + 3 * slab, r3);
                }
                for (; i < count; ++i)
                    for (int kk = k; kk < k + 4; ++kk) at(i, j, kk) = v.at(i0 + i, j, kk);
            }
#endif
            for (; k < k1; ++k)
                for (int i = 0; i < count; ++i) at(i, j, k) = v.at(i0 + i, j, k);
        }
    }
}

VtiGrid grid_of(const Mesh2D& m) { return VtiGrid{m.nx, m.ny, 1, m.coord_x(0), m.coord_y(0), 0, m.dx, m.dy, 1}; }
}  // namespace

bool is_export_path(const std::string& path) { return ends_with(path, ".npy") || ends_with(path, ".vti"); }

void export_signal(const std::string& path, const Ftn1D& f) {
    Kind k = kind_of(path);
    int n = f.values.n;
    std::vector<float> v(f.values.data + 3, f.values.data + 3 + n);
    if (k == Kind::npy) write_npy_f32(path, {n}, v.data());
    else write_vti_raw(path, VtiGrid{n, 1, 1, f.mesh.coord_x(0), 0, 0, f.mesh.dx, 1, 1}, 1, "values", v.data());
}

void export_signal(const std::string& path, const Ftn2D& f) {
    Kind k = kind_of(path);
    int nx = f.values.nx, ny = f.values.ny;
    if (k == Kind::npy) {
        std::vector<float> v(static_cast<std::size_t>(nx) * ny);
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j) v[static_cast<std::size_t>(i) * ny + j] = f.values.at(i, j);
        write_npy_f32(path, {nx, ny}, v.data());
    } else {
        write_vti(path, grid_of(f.mesh), 1, "values", [&](int i, int j, int, int) { return f.values.at(i, j); });
    }
}

void export_signal(const std::string& path, const Ftn3D& f) {
    Kind k = kind_of(path);
    int nx = f.values.nx, ny = f.values.ny, nz = f.values.nz;
    if (k == Kind::npy) {
        // Blocks of kSlabs x-slabs: one pass over them reads each cache line of the padded
        // array once, and the block stays far below the grid's size. Slabs lie a little
        // more than a slab apart in the block, so that its 16 write streams do not fall
        // into the same cache sets when the slab is a power of two.
        const std::size_t slab = static_cast<std::size_t>(ny) * nz, pitch = slab + 32;
        write_npy_stream(path, "<f4", {nx, ny, nz}, 4, [&](const NpyPut& put) {
            std::vector<float> block(pitch * static_cast<std::size_t>(std::min(kSlabs, nx)));
            for (int i0 = 0; i0 < nx; i0 += kSlabs) {
                const int count = std::min(kSlabs, nx - i0);
                gather_slabs(f.values, i0, count, block.data(), pitch);
                for (int i = 0; i < count; ++i) put(block.data() + static_cast<std::size_t>(i) * pitch, slab * 4);
            }
        });
    } else {
        write_vti(path, grid_of(f.mesh), 1, "values", [&](int i, int j, int kk, int) { return f.values.at(i, j, kk); });
    }
}

void export_signal(const std::string& path, const Vf2D& f) {
    Kind k = kind_of(path);
    int nx = f.vectors.nx, ny = f.vectors.ny;
    if (k == Kind::npy) {
        std::vector<float> v(static_cast<std::size_t>(nx) * ny * 2);
        for (std::size_t p = 0; p < static_cast<std::size_t>(nx) * ny; ++p) {
            v[2 * p] = f.vectors.data[p].x;
            v[2 * p + 1] = f.vectors.data[p].y;
        }
        write_npy_f32(path, {nx, ny, 2}, v.data());
    } else {
        write_vti(path, grid_of(f.mesh), 2, "velocity", [&](int i, int j, int, int c) {
            const Vec2& w = f.vectors.at(i, j);
            return c == 0 ? w.x : w.y;
        });
    }
}

void export_signal(const std::string& path, const Vf3D& f) {
    Kind k = kind_of(path);
    int nx = f.mesh.nx, ny = f.mesh.ny, nz = f.mesh.nz;
    if (k == Kind::npy) {
        std::vector<float> v(static_cast<std::size_t>(f.vectors.count) * 3);
        for (int p = 0; p < f.vectors.count; ++p) {
            v[3 * static_cast<std::size_t>(p)] = f.vectors.data[p].x;
            v[3 * static_cast<std::size_t>(p) + 1] = f.vectors.data[p].y;
            v[3 * static_cast<std::size_t>(p) + 2] = f.vectors.data[p].z;
        }
        write_npy_f32(path, {nx, ny, nz, 3}, v.data());
    } else {
        write_vti(path, grid_of(f.mesh), 3, "velocity", [&](int i, int j, int kk, int c) {
            const Vec3& w = f.at(i, j, kk);
            return c == 0 ? w.x : (c == 1 ? w.y : w.z);
        });
    }
}

void export_tags(const std::string& path, const Ftn3DLocal& f) {
    if (!ends_with(path, ".npy")) throw FileError(path + ": tags are written as .npy");
    write_npy_u8(path, {f.tags.nx, f.tags.ny, f.tags.nz}, f.tags.data);
}

}  // namespace lumenfold
