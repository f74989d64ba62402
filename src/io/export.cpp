#include "io/export.h"

#include "io/npy.h"
#include "io/vti.h"
#include "model/errors.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace lumenfold {

namespace {
// Extensions are matched without regard to case: "a.NPY" is an .npy file.
bool ends_with(const std::string& s, const char* suf) {
    const std::string t(suf);
    if (s.size() < t.size()) return false;
    for (std::size_t k = 0; k < t.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - t.size() + k])) != static_cast<unsigned char>(t[k]))
            return false;
    return true;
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
    constexpr int kZ = 16, kAhead = 4;
    for (int k0 = 0; k0 < nz; k0 += kZ) {
        const int k1 = std::min(nz, k0 + kZ);
        for (int j = 0; j < ny; ++j) {
            // Each row gives the block a piece of one or two cache lines, too little for
            // the hardware to see a stream: the rows a few steps ahead are fetched now.
            if (j + kAhead < ny)
                for (int kk = k0; kk < k1; ++kk) {
                    const float* row = v.data + v.index(i0, j + kAhead, kk);
                    __builtin_prefetch(row);
                    __builtin_prefetch(row + count - 1);
                }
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
bool is_vti_path(const std::string& path) { return ends_with(path, ".vti"); }

void export_signal(const std::string& path, const Ftn1D& f, const std::string& name) {
    Kind k = kind_of(path);
    int n = f.values.n;
    std::vector<float> v(f.values.data + 3, f.values.data + 3 + n);
    if (k == Kind::npy) write_npy_f32(path, {n}, v.data());
    else write_vti_raw(path, VtiGrid{n, 1, 1, f.mesh.coord_x(0), 0, 0, f.mesh.dx, 1, 1}, 1, name, v.data());
}

void export_signal(const std::string& path, const Ftn2D& f, const std::string& name) {
    Kind k = kind_of(path);
    int nx = f.values.nx, ny = f.values.ny;
    if (k == Kind::npy) {
        std::vector<float> v(static_cast<std::size_t>(nx) * ny);
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j) v[static_cast<std::size_t>(i) * ny + j] = f.values.at(i, j);
        write_npy_f32(path, {nx, ny}, v.data());
    } else {
        write_vti(path, grid_of(f.mesh), 1, name, [&](int i, int j, int, int) { return f.values.at(i, j); });
    }
}

void export_signal(const std::string& path, const Ftn3D& f, const std::string& name) {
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
        write_vti(path, grid_of(f.mesh), 1, name, [&](int i, int j, int kk, int) { return f.values.at(i, j, kk); });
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

namespace {
// One array, x fastest: `item(i, j, k, out)` appends node (i, j, k)'s bytes.
template <class Item>
VtiArray vti_array(const std::string& name, const VtiGrid& g, bool uint8, int components, Item item) {
    VtiArray a;
    a.name = name;
    a.uint8 = uint8;
    a.components = components;
    a.bytes.reserve(static_cast<std::size_t>(g.nx) * g.ny * g.nz * components * (uint8 ? 1 : 4));
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) item(i, j, k, a.bytes);
    return a;
}
void put_floats(std::vector<unsigned char>& out, std::initializer_list<float> v) {
    for (float f : v) {
        unsigned char b[4];
        std::memcpy(b, &f, 4);
        out.insert(out.end(), b, b + 4);
    }
}
}  // namespace

void export_vti(const std::string& path, const std::vector<VtiSignal>& signals, const VtiOptions& options) {
    if (signals.empty()) throw FileError(path + ": nothing to write");
    VtiGrid g;
    const SignalData* first = signals.front().signal;
    if (auto* f3 = dynamic_cast<const Ftn3D*>(first)) g = grid_of(f3->mesh);
    else if (auto* v3 = dynamic_cast<const Vf3D*>(first)) g = grid_of(v3->mesh);
    else if (auto* f2 = dynamic_cast<const Ftn2D*>(first)) g = grid_of(f2->mesh);
    else if (auto* v2 = dynamic_cast<const Vf2D*>(first)) g = grid_of(v2->mesh);
    else if (auto* f1 = dynamic_cast<const Ftn1D*>(first))
        g = VtiGrid{f1->values.n, 1, 1, f1->mesh.coord_x(0), 0, 0, f1->mesh.dx, 1, 1};
    else throw FileError(path + ": " + signals.front().name + " cannot be written as image data");

    std::vector<VtiArray> arrays;
    for (const VtiSignal& s : signals) {
        auto mismatch = [&](int nx, int ny, int nz) {
            if (nx != g.nx || ny != g.ny || nz != g.nz)
                throw FileError(path + ": the array " + s.name + " has another mesh than " + signals.front().name);
        };
        if (s.tags) {
            auto* b = dynamic_cast<const Ftn3DLocal*>(s.signal);
            if (!b) throw FileError(path + ": " + s.name + " has no tags");
            mismatch(b->tags.nx, b->tags.ny, b->tags.nz);
            arrays.push_back(vti_array(s.name, g, true, 1, [&](int i, int j, int k, std::vector<unsigned char>& o) {
                o.push_back(b->tags.at(i, j, k));
            }));
        } else if (auto* f3 = dynamic_cast<const Ftn3D*>(s.signal)) {
            mismatch(f3->values.nx, f3->values.ny, f3->values.nz);
            arrays.push_back(vti_array(s.name, g, false, 1, [&](int i, int j, int k, std::vector<unsigned char>& o) {
                put_floats(o, {f3->values.at(i, j, k)});
            }));
        } else if (auto* v3 = dynamic_cast<const Vf3D*>(s.signal)) {
            mismatch(v3->mesh.nx, v3->mesh.ny, v3->mesh.nz);
            arrays.push_back(vti_array(s.name, g, false, 3, [&](int i, int j, int k, std::vector<unsigned char>& o) {
                const Vec3& w = v3->at(i, j, k);
                put_floats(o, {w.x, w.y, w.z});
            }));
        } else if (auto* f2 = dynamic_cast<const Ftn2D*>(s.signal)) {
            mismatch(f2->values.nx, f2->values.ny, 1);
            arrays.push_back(vti_array(s.name, g, false, 1, [&](int i, int j, int, std::vector<unsigned char>& o) {
                put_floats(o, {f2->values.at(i, j)});
            }));
        } else if (auto* v2 = dynamic_cast<const Vf2D*>(s.signal)) {
            mismatch(v2->vectors.nx, v2->vectors.ny, 1);
            arrays.push_back(vti_array(s.name, g, false, 3, [&](int i, int j, int, std::vector<unsigned char>& o) {
                const Vec2& w = v2->vectors.at(i, j);
                put_floats(o, {w.x, w.y, 0.f});
            }));
        } else if (auto* f1 = dynamic_cast<const Ftn1D*>(s.signal)) {
            mismatch(f1->values.n, 1, 1);
            arrays.push_back(vti_array(s.name, g, false, 1, [&](int i, int, int, std::vector<unsigned char>& o) {
                put_floats(o, {f1->values.data[3 + i]});
            }));
        } else {
            throw FileError(path + ": " + s.name + " cannot be written as image data");
        }
    }
    write_vti_arrays(path, g, arrays, options);
}

}  // namespace lumenfold
