#include "io/export.h"

#include "io/npy.h"
#include "io/vti.h"
#include "model/errors.h"
#include "model/work_context.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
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
// One tile of a padded array (x fastest) into C order (z fastest) for one row j: `src` is
// v(i0, j, k0), node (i0 + i, j, k0 + k) goes to dst[i * di + k]; ni x nk nodes, at most
// 16 x 16. Whole 4 x 4 blocks move as register transposes.
constexpr int kTile = 16;
#if defined(__SSE2__)
inline void transpose4(const float* s, std::ptrdiff_t ss, float* d, std::ptrdiff_t di) {
    __m128 r0 = _mm_loadu_ps(s), r1 = _mm_loadu_ps(s + ss), r2 = _mm_loadu_ps(s + 2 * ss), r3 = _mm_loadu_ps(s + 3 * ss);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(d, r0);
    _mm_storeu_ps(d + di, r1);
    _mm_storeu_ps(d + 2 * di, r2);
    _mm_storeu_ps(d + 3 * di, r3);
}
#endif
inline void tile(const float* src, std::ptrdiff_t ss, int ni, int nk, float* dst, std::ptrdiff_t di) {
#if defined(__SSE2__)
    if (ni == kTile && nk == kTile) {  // fixed bounds: unrolled whole
        for (int k = 0; k < kTile; k += 4)
            for (int i = 0; i < kTile; i += 4) transpose4(src + k * ss + i, ss, dst + i * di + k, di);
        return;
    }
    const int qi = ni & ~3, qk = nk & ~3;
    for (int k = 0; k < qk; k += 4)
        for (int i = 0; i < qi; i += 4) transpose4(src + k * ss + i, ss, dst + i * di + k, di);
    for (int i = 0; i < ni; ++i)
        for (int k = i < qi ? qk : 0; k < nk; ++k) dst[i * di + k] = src[k * ss + i];
#else
    for (int i = 0; i < ni; ++i)
        for (int k = 0; k < nk; ++k) dst[i * di + k] = src[k * ss + i];
#endif
}

// Copies n values to dst: whole 64-byte lines of dst in non-temporal stores, written
// without being read first, and the parts of a line at either end in plain stores. A
// line is never stored in part by non-temporal stores: the processor would send such a
// line out in pieces (at 301 x 250 x 199, where few runs start on a line, the gather took
// half as long again as with whole lines).
constexpr int kLine = 16;  // floats in a 64-byte line
inline void stream_run(float* dst, const float* src, std::size_t n) {
    std::size_t k = 0;
#if defined(__SSE2__)
    const std::size_t head = (kLine - reinterpret_cast<std::uintptr_t>(dst) / sizeof(float) % kLine) % kLine;
    if (head + kLine <= n) {
        for (; k < head; ++k) dst[k] = src[k];
        for (; k + kLine <= n; k += kLine) {
            const __m128 a = _mm_loadu_ps(src + k), b = _mm_loadu_ps(src + k + 4), c = _mm_loadu_ps(src + k + 8),
                         d = _mm_loadu_ps(src + k + 12);
            _mm_stream_ps(dst + k, a);
            _mm_stream_ps(dst + k + 4, b);
            _mm_stream_ps(dst + k + 8, c);
            _mm_stream_ps(dst + k + 12, d);
        }
    }
#endif
    for (; k < n; ++k) dst[k] = src[k];
}

// How many of the n values that end at `end` lie past the last line edge before it.
inline int past_line_edge(const float* end, std::size_t n) {
    const std::size_t past = reinterpret_cast<std::uintptr_t>(end) / sizeof(float) % kLine;
    return static_cast<int>(std::min(past, n));
}

// How many rows j the gather below moves at a time: runs of about 2 KiB of the file per
// slab, while those rows' x-rows (read kTile values further on every pass) stay within
// about 1 MiB, a core's second-level cache and a little.
int rows_per_block(const PaddedArray3D& v) {
    const std::size_t row = static_cast<std::size_t>(v.nz) * sizeof(float);
    const std::size_t by_run = 2048 / row, by_cache = (std::size_t(1) << 20) / (row * static_cast<std::size_t>(v.nx));
    return static_cast<int>(std::clamp<std::size_t>(std::min(by_run, by_cache), 1, 64));
}

// x-slabs i0 .. i0 + count - 1 of rows j0 .. j1 - 1 into C-order data where slab i0 + c
// starts at out + c * ny * nz (the file's data itself, or a block of whole slabs), a few
// rows (jb) at a time. For each strip of kTile x-slabs, the tiles of those rows are
// transposed into a small staging block (one row of jb * nz values per slab, padded to an
// odd number of lines so the rows of a tile fall into different cache sets), and each
// slab's row then leaves as one run in non-temporal stores. The runs take about a third
// less time than stores of one 64-byte line per slab and tile, scattered over every slab
// of the grid (one thread at 256^3, the same reads). A run stops at the last line edge
// before its end and the values past it wait in `carry` for the slab's next run, which
// then starts on that edge: every run between a slab's first and last covers whole lines
// on any shape. The lines the next strip adds are fetched while this one is moved (each
// x-row is read kTile values at a time, too little for the hardware to see a stream), and
// with FetchNextRows after the last strip those the next rows begin with: a block of a
// few strips comes there often; a whole row of slabs seldom, and at 128^3 it measured
// slower so.
template <bool FetchNextRows>
void gather_slabs(const PaddedArray3D& v, int i0, int count, int j0, int j1, float* out) {
    const int nz = v.nz;
    const std::ptrdiff_t ss = v.slice_stride;
    const std::ptrdiff_t di = static_cast<std::ptrdiff_t>(v.ny) * nz;
    const int jb = rows_per_block(v);
    // a staging row: room for a carried part of a line, then the rows' values
    std::ptrdiff_t sdi = (static_cast<std::ptrdiff_t>(jb) * nz + kLine + 15) / 16 * 16;
    if (sdi / 16 % 2 == 0) sdi += 16;
    std::unique_ptr<float[]> staging(new float[static_cast<std::size_t>(kTile * sdi + 16)]);
    float* stage = staging.get() + (16 - reinterpret_cast<std::uintptr_t>(staging.get()) / sizeof(float) % 16) % 16;
    std::vector<float> carry(static_cast<std::size_t>(count) * kLine);
    std::vector<int> carried(static_cast<std::size_t>(count), 0);
    for (int jj = j0; jj < j1; jj += jb) {
        const int nj = std::min(jb, j1 - jj);
        const std::size_t run = static_cast<std::size_t>(nj) * nz;
        const bool final_rows = jj + nj >= j1;
        for (int c0 = 0; c0 < count; c0 += kTile) {
            const int ni = std::min(kTile, count - c0);
            const bool last = c0 + kTile >= count;
            for (int j = jj; j < jj + nj; ++j)
                for (int k0 = 0; k0 < nz; k0 += kTile) {
                    const int nk = std::min(kTile, nz - k0);
                    if (!last) {
                        const float* next = v.data + v.index(i0 + std::min(c0 + 2 * kTile, count) - 1, j, k0);
                        for (int k = 0; k < nk; ++k) __builtin_prefetch(next + k * ss);
                    } else if (FetchNextRows && j + jb < j1) {
                        const float* next = v.data + v.index(i0, j + jb, k0);
                        const int end = std::min(kTile, count) - 1;
                        for (int k = 0; k < nk; ++k) {
                            __builtin_prefetch(next + k * ss);
                            __builtin_prefetch(next + k * ss + end);
                        }
                    }
                    tile(v.data + v.index(i0 + c0, j, k0), ss, ni, nk,
                         stage + kLine + static_cast<std::ptrdiff_t>(j - jj) * nz + k0, sdi);
                }
            for (int c = 0; c < ni; ++c) {
                const std::size_t slab = static_cast<std::size_t>(c0 + c);
                float* row = stage + c * sdi + kLine;
                const int held = carried[slab];
                std::copy_n(carry.data() + slab * kLine, held, row - held);
                float* to = out + static_cast<std::ptrdiff_t>(slab) * di + static_cast<std::ptrdiff_t>(jj) * nz - held;
                const std::size_t n = run + static_cast<std::size_t>(held);
                const int keep = final_rows ? 0 : past_line_edge(to + n, n);
                stream_run(to, row - held, n - static_cast<std::size_t>(keep));
                std::copy_n(row + (n - static_cast<std::size_t>(keep)) - held, keep, carry.data() + slab * kLine);
                carried[slab] = keep;
            }
        }
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// The streamed writer's block: one write() each, large enough for the page cache to take
// it in large folios (a write of 256 KiB costs a third more per byte than one of 8 MiB),
// and of many slabs, since the block reads only its few values of each x-row and the next
// block reads the rest of the lines those straddle again. Backed by huge pages where the
// kernel gives them: the gather's runs a slab apart and the kernel's copy then miss no TLB.
constexpr std::size_t kBlockBytes = std::size_t(8) << 20;
class BlockBuffer {
public:
    explicit BlockBuffer(std::size_t bytes) {
#if defined(__linux__)
        constexpr std::size_t huge = std::size_t(2) << 20;
        size_ = (bytes + 2 * huge - 1) / huge * huge;
        void* m = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        map_ = m;
        const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(m) + huge - 1) / huge * huge;
        data_ = reinterpret_cast<float*>(at);
        (void)::madvise(data_, size_ - (at - reinterpret_cast<std::uintptr_t>(m)), MADV_HUGEPAGE);
#else
        owned_.reset(new float[bytes / sizeof(float) + 1]);
        data_ = owned_.get();
#endif
    }
    ~BlockBuffer() {
#if defined(__linux__)
        ::munmap(map_, size_);
#endif
    }
    BlockBuffer(const BlockBuffer&) = delete;
    BlockBuffer& operator=(const BlockBuffer&) = delete;
    float* data() const { return data_; }

private:
    float* data_ = nullptr;
#if defined(__linux__)
    void* map_ = nullptr;
    std::size_t size_ = 0;
#else
    std::unique_ptr<float[]> owned_;
#endif
};

// The values of a padded array in VTK's order (x fastest), piece by piece: the bytes of
// its rows without their ghosts, one copy per row, never the whole array at once.
VtiArray xfastest_array(const std::string& name, const PaddedArray3D& v) {
    VtiArray a;
    a.name = name;
    a.size = static_cast<std::size_t>(v.nx) * v.ny * v.nz * 4;
    a.fill = [&v](std::size_t first, std::size_t count, unsigned char* out) {
        const std::size_t row = static_cast<std::size_t>(v.nx) * 4;
        while (count > 0) {
            const std::size_t r = first / row, at = first % row, n = std::min(count, row - at);
            const int j = static_cast<int>(r % static_cast<std::size_t>(v.ny));
            const int k = static_cast<int>(r / static_cast<std::size_t>(v.ny));
            std::memcpy(out, reinterpret_cast<const unsigned char*>(v.data + v.index(0, j, k)) + at, n);
            out += n;
            first += n;
            count -= n;
        }
    };
    return a;
}

// Tags (stored z fastest) in VTK's order, piece by piece.
VtiArray xfastest_tags(const std::string& name, const ByteArray3D& t) {
    VtiArray a;
    a.name = name;
    a.uint8 = true;
    a.size = static_cast<std::size_t>(t.nx) * t.ny * t.nz;
    a.fill = [&t](std::size_t first, std::size_t count, unsigned char* out) {
        const std::size_t nx = static_cast<std::size_t>(t.nx), ny = static_cast<std::size_t>(t.ny);
        const std::size_t slab = ny * static_cast<std::size_t>(t.nz);
        while (count > 0) {
            const std::size_t r = first / nx, at = first % nx, n = std::min(count, nx - at);
            const std::uint8_t* col = t.data + t.index(0, static_cast<int>(r % ny), static_cast<int>(r / ny));
            for (std::size_t i = at; i < at + n; ++i) *out++ = col[i * slab];
            first += n;
            count -= n;
        }
    };
    return a;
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

void write_npy3d(const std::string& path, const PaddedArray3D& v, bool may_map, std::size_t block_bytes,
                 const WorkContext& ctx) {
    const int nx = v.nx, ny = v.ny, nz = v.nz;
    const std::size_t slab = static_cast<std::size_t>(ny) * nz;
    // Straight into the file's pages where that is safe, on the threads of ctx (rows of
    // every slab per thread); the result is the same on any split.
    if (may_map && write_npy_mapped(path, "<f4", {nx, ny, nz}, 4, [&](unsigned char* data) {
            ctx.slices(ny, slab * static_cast<std::size_t>(nx), [&](int j0, int j1) {
                gather_slabs<false>(v, 0, nx, j0, j1, reinterpret_cast<float*>(data));
            });
        }))
        return;
    // Else blocks of whole x-slabs, each gathered on the threads of ctx (rows of the
    // block per thread) and written as it is made; the block stays far below the grid's
    // size (one slab where a slab alone is larger).
    const std::size_t slab_bytes = slab * sizeof(float);
    const int per_block = static_cast<int>(std::clamp<std::size_t>(
        (block_bytes ? block_bytes : kBlockBytes) / slab_bytes, 1, static_cast<std::size_t>(nx)));
    write_npy_stream(path, "<f4", {nx, ny, nz}, 4, [&](const NpyPut& put) {
        BlockBuffer block(slab_bytes * static_cast<std::size_t>(per_block));
        for (int i0 = 0; i0 < nx; i0 += per_block) {
            const int count = std::min(per_block, nx - i0);
            ctx.slices(ny, slab * static_cast<std::size_t>(count),
                                     [&](int j0, int j1) { gather_slabs<true>(v, i0, count, j0, j1, block.data()); });
            put(block.data(), slab_bytes * static_cast<std::size_t>(count));
        }
    });
}

void export_signal(const std::string& path, const Ftn3D& f, const std::string& name) {
    if (kind_of(path) == Kind::npy) return write_npy3d(path, f.values);
    write_vti_arrays(path, grid_of(f.mesh), {xfastest_array(name, f.values)});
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
            arrays.push_back(xfastest_tags(s.name, b->tags));
        } else if (auto* f3 = dynamic_cast<const Ftn3D*>(s.signal)) {
            mismatch(f3->values.nx, f3->values.ny, f3->values.nz);
            arrays.push_back(xfastest_array(s.name, f3->values));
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
