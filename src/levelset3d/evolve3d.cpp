#include "levelset3d/evolve3d.h"

#include "levelset3d/big_alloc.h"
#include "levelset3d/grid_limits.h"
#include "model/errors.h"
#include "model/stable_step.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace lumenfold {

namespace {
__attribute__((always_inline)) inline bool finite(float v) { return std::fabs(v) <= std::numeric_limits<float>::max(); }

// v > 0 as a mask of all ones or zeros, from the bits: positive and at most +infinity.
// The update's choices are made on such masks so that both sides are computed and the
// loop stays a vector loop while floating-point traps are honoured (a float comparison
// and ?: there would be compiled as branches).
__attribute__((always_inline)) inline std::int32_t positive(float v) {
    const std::int32_t b = std::bit_cast<std::int32_t>(v);
    return -static_cast<std::int32_t>((b > 0) & (b <= 0x7f800000));
}
__attribute__((always_inline)) inline float pick(std::int32_t mask, float yes, float no) {
    return std::bit_cast<float>((std::bit_cast<std::int32_t>(yes) & mask) | (std::bit_cast<std::int32_t>(no) & ~mask));
}

// Nodes in a segment of an x-row (the velocity is laid out and flagged per segment).
constexpr int kSegment = 16;

// A segment of an x-row of the update, n nodes from c (the values before the pass, x and
// y face ghosts filled), with cm and cp the same nodes of the slices below and above, into
// p (the values), U, V, W its velocity. One expression per node so that it runs as a
// vector loop; every operation is the scalar one in the same order, so the bits do not
// depend on the vector width.
__attribute__((always_inline)) inline void update_segment(const float* __restrict cm, const float* __restrict c,
                                                          const float* __restrict cp, float* __restrict p,
                                                          const float* __restrict U, const float* __restrict V,
                                                          const float* __restrict W, int n, std::ptrdiff_t rs, float dt,
                                                          float dx, float dy, float dz) {
    for (int t = 0; t < n; ++t) {
        const float u = U[t], v = V[t], w = W[t];
        const float cc = c[t];
        // both sides read (the ghost cells are there), then one picked
        const float bx = cc - c[t - 1], fx = c[t + 1] - cc;
        const float by = cc - c[t - rs], fy = c[t + rs] - cc;
        const float bz = cc - cm[t], fz = cp[t] - cc;
        const float Dx = pick(positive(u), bx, fx);
        const float Dy = pick(positive(v), by, fy);
        const float Dz = pick(positive(w), bz, fz);
        float val = cc;
        val -= Dx * dt * u / dx;
        val -= Dy * v * dt / dy;
        val -= Dz * w * dt / dz;
        p[t] = val;
    }
}

// True when a segment with zero velocity keeps every value: each node's value is finite
// and not -0, and its three downwind differences (no component is > 0) are finite.
// The x difference is multiplied by dt before the zero velocity (Dx * dt * u / dx), so it
// must stay finite times dt: at spacings near 1e19 it overflows, and inf * 0 is NaN.
__attribute__((always_inline)) inline bool segment_unchanged(const float* __restrict c, const float* __restrict cp,
                                                             int n, std::ptrdiff_t rs, float dt) {
    int bad = 0;
    for (int t = 0; t < n; ++t) {
        const float cc = c[t];
        bad |= int{!finite(cc)} | int{std::bit_cast<std::uint32_t>(cc) == 0x80000000u} |
               int{!finite((c[t + 1] - cc) * dt)} | int{!finite(c[t + rs] - cc)} | int{!finite(cp[t] - cc)};
    }
    return !bad;
}

// What one pass's sweep reads and writes.
struct Sweep {
    const float *U, *V, *W;
    const std::uint8_t* moving;
    const Vec3* vel;  // the velocity in its own layout
    int nx, ny, nz, segments;
    std::ptrdiff_t origin, rs;  // origin: node (0, 0) within a padded slice
    float dt, dx, dy, dz;
};

// Slice z of a pass, each argument a padded slice (x fastest, rows rs apart, node (x, y)
// at origin + x + y * rs): c the values before the pass with the x and y face ghosts
// filled, cm and cp the values before the pass of the slices below and above (interior
// nodes only are read), p the values written.
__attribute__((always_inline)) inline void sweep_body(const Sweep& a, int z, const float* cm, const float* c,
                                                      const float* cp, float* p) {
    for (int y = 0; y < a.ny; ++y) {
        const std::size_t row = static_cast<std::size_t>(z) * a.ny + y;
        const std::size_t rows = static_cast<std::size_t>(a.ny) * a.nz;
        for (int xb = 0, s = 0; xb < a.nx; xb += kSegment, ++s) {
            const int n = std::min(kSegment, a.nx - xb);
            const std::ptrdiff_t i = a.origin + xb + y * a.rs;
            const std::size_t r = row * a.nx + xb;
            if (a.moving[s * rows + row]) {
                update_segment(cm + i, c + i, cp + i, p + i, a.U + r, a.V + r, a.W + r, n, a.rs, a.dt, a.dx, a.dy,
                               a.dz);
                continue;
            }
            if (segment_unchanged(c + i, cp + i, n, a.rs, a.dt)) continue;
            // A still segment that may change (a zero or a non-finite value): its
            // vectors, whose zeros may be -0 and give other signs, were not laid
            // out, so they are read where they are.
            float u[kSegment], v[kSegment], w[kSegment];
            for (int t = 0; t < n; ++t) {
                const Vec3 q = a.vel[(static_cast<std::size_t>(xb + t) * a.ny + y) * a.nz + z];
                u[t] = q.x;
                v[t] = q.y;
                w[t] = q.z;
            }
            update_segment(cm + i, c + i, cp + i, p + i, u, v, w, n, a.rs, a.dt, a.dx, a.dy, a.dz);
        }
    }
}

// The same sweep compiled for 256-bit registers where the processor has them: the bits
// do not change (no fused operations, each lane the scalar operation).
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void sweep_avx2(const Sweep& a, int z, const float* cm, const float* c,
                                                const float* cp, float* p) {
    sweep_body(a, z, cm, c, cp, p);
}
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

void sweep(const Sweep& a, int z, const float* cm, const float* c, const float* cp, float* p) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHaveAvx2) return sweep_avx2(a, z, cm, c, cp, p);
#endif
    sweep_body(a, z, cm, c, cp, p);
}

}  // namespace

std::uint64_t new_velocity_revision() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint64_t make_velocity(const Ftn3DLocal& distance, Vf3D& velocity) {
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
    return new_velocity_revision();
}

int evolve_step(Ftn3D& phi, const Vf3D& velocity, float cfl, const WorkContext& ctx) {
    Evolve3D e;
    return e.step(phi, velocity, cfl, ctx);
}

int Evolve3D::step(Ftn3D& phi, const Vf3D& velocity, float cfl, const WorkContext& ctx) {
    return step(phi, RevisedVelocity{velocity, 0}, cfl, ctx);
}

int Evolve3D::step(Ftn3D& phi, RevisedVelocity revised, float cfl, const WorkContext& ctx) {
    const Vf3D& velocity = revised.field;
    const char* what = "evolve";
    const StepScope scope(ctx, what);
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
    const bool rate = cfl > 0;
    if (revised.revision == 0 || revised.revision != laid_revision_ || laid_vectors_ != velocity.vectors.data ||
        laid_nx_ != nx || laid_ny_ != ny || laid_nz_ != nz || (rate && !laid_rate_))
        keep_layout(revised, rate, ctx);
    const int n = substep_count(dt, rate ? laid_rate_value_ : 0.0, cfl, what);
    const float h = substep_time(dt, n);
    for (int s = 0; s < n; ++s) {
        once(phi, velocity, h, cfl > 0, ctx);
        ctx.check(static_cast<std::size_t>(s) + 1, static_cast<std::size_t>(n));
    }
    return n;
}

void Evolve3D::lay_out(RevisedVelocity revised, bool rate, const WorkContext& ctx) {
    const StepScope scope(ctx, "evolve");
    const Mesh3D& m = revised.field.mesh;
    check_level_set_mesh(m, "evolve");
    if (static_cast<std::size_t>(revised.field.vectors.count) != static_cast<std::size_t>(m.nx) * m.ny * m.nz)
        throw MeshError("evolve: the velocity field holds " + std::to_string(revised.field.vectors.count) +
                        " vectors for " + std::to_string(m.nx) + " x " + std::to_string(m.ny) + " x " +
                        std::to_string(m.nz) + " nodes");
    keep_layout(revised, rate, ctx);
}

// Lays out the field and remembers what from; nothing is kept until the layout is whole.
void Evolve3D::keep_layout(RevisedVelocity revised, bool rate, const WorkContext& ctx) {
    laid_revision_ = 0;
    laid_vectors_ = nullptr;
    laid_rate_ = false;
    laid_rate_value_ = lay_out_velocity(revised.field, rate, ctx);
    laid_revision_ = revised.revision;
    laid_vectors_ = revised.field.vectors.data;
    laid_rate_ = rate;
}

// The velocity (z fastest, a vector per node) as the sweep reads it: x fastest, one array
// per component, in segments of kSegment nodes of an x-row, each with a flag whether any
// vector in it is not zero (a NaN counts as not zero); only those segments are written.
// Returns max_advection_rate of the field when `rate` (0 otherwise): the same maximum of
// the same per-node value, taken over the flagged segments only, since a zero vector's
// value 0 cannot raise it and every NaN lies in one of them.
double Evolve3D::lay_out_velocity(const Vf3D& velocity, bool rate, const WorkContext& ctx) {
    const Mesh3D& m = velocity.mesh;
    const int nx = m.nx, ny = m.ny, nz = m.nz;
    const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;
    const int segments = (nx + kSegment - 1) / kSegment;
    if (laid_nx_ != nx || laid_ny_ != ny || laid_nz_ != nz) {
        laid_nx_ = laid_ny_ = laid_nz_ = 0;
        velocity_.release();
        moving_.release();
        check_level_set_memory(m, 3 * sizeof(float) + 1, 0, "evolve");
        velocity_.reset(3 * nodes);
        moving_.reset(static_cast<std::size_t>(ny) * nz * segments);
        laid_nx_ = nx;
        laid_ny_ = ny;
        laid_nz_ = nz;
    }
    float* U = velocity_.data();
    float* V = U + nodes;
    float* W = V + nodes;
    std::uint8_t* moving = moving_.data();
    const Vec3* vel = velocity.vectors.data;
    const double hx = m.dx, hy = m.dy, hz = m.dz;
    std::atomic<double> top{0};
    std::atomic<bool> nan{false};
    // Per y and per segment of kSegment x-lines (z fastest, each read in one go): the
    // bits of the lines' components ORed together across the segment, a vertical pass the
    // compiler runs as a vector loop; the segment of row (z, y) moves when any component
    // at z is not +-0 (the sign bit masked off afterwards; a NaN counts as not zero). Only
    // those vectors are gathered, from the same lines while they are in the cache; a band
    // velocity is zero almost everywhere, so the pass costs about one read of the field.
    // Tasks of one segment and a band of rows y: the segment's kSegment lines then run on
    // contiguously from one y to the next (long streams, each task its own), and each
    // task writes flags and vectors of its own.
    static_assert(sizeof(Vec3) == 3 * sizeof(float));
    const std::size_t rows = static_cast<std::size_t>(ny) * nz;
    const int workers = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(ctx.threads()), nodes / (std::size_t{1} << 18) + 1));
    // (On one thread one segment per task, all rows: its lines run on from one row to the
    // next.)
    const int bands = workers <= 1 ? 1 : std::max(1, std::min(ny, (4 * workers + segments - 1) / segments));
    auto task = [&, nx, ny, nz, segments, bands](int t) {
        const int s = t % segments, xb = s * kSegment;
        const int xn = std::min(kSegment, nx - xb);
        const int y_begin = static_cast<int>(static_cast<long long>(ny) * (t / segments) / bands);
        const int y_end = static_cast<int>(static_cast<long long>(ny) * (t / segments + 1) / bands);
        const std::size_t width = 3 * static_cast<std::size_t>(nz);
        std::vector<std::uint32_t> any(width);
#if defined(__SSE2__)
        // the streamed stores are seen before the task is done (a Cancel too)
        struct Fence {
            ~Fence() { _mm_sfence(); }
        } fence;
#endif
        double r = 0;
        bool saw_nan = false;
        for (int y = y_begin; y < y_end; ++y) {
            ctx.check(static_cast<std::size_t>(y - y_begin), static_cast<std::size_t>(y_end - y_begin));
            const Vec3* line[kSegment] = {};
            for (int a = 0; a < xn; ++a) line[a] = vel + (static_cast<std::size_t>(xb + a) * ny + y) * nz;
            std::uint32_t* __restrict acc = any.data();
            std::memcpy(acc, line[0], width * sizeof(float));
            for (int a = 1; a < xn; ++a) {
                const float* __restrict f = &line[a]->x;
                for (std::size_t q = 0; q < width; ++q) acc[q] |= std::bit_cast<std::uint32_t>(f[q]);
            }
            std::uint8_t* flags = moving + s * rows + y;
            for (int z = 0; z < nz; ++z) {
                const std::size_t q = 3 * static_cast<std::size_t>(z);
                const bool moves = ((acc[q] | acc[q + 1] | acc[q + 2]) & 0x7fffffffu) != 0;
                flags[static_cast<std::size_t>(z) * ny] = moves;
                if (!moves) continue;
                const std::size_t row = static_cast<std::size_t>(z) * ny + y;
                float* u = U + row * nx + xb;
                float* v = V + row * nx + xb;
                float* w = W + row * nx + xb;
#if defined(__SSE2__)
                if (xn == kSegment && ((reinterpret_cast<std::uintptr_t>(u) | reinterpret_cast<std::uintptr_t>(v) |
                                        reinterpret_cast<std::uintptr_t>(w)) & 15) == 0) {
                    // A whole segment on 16-byte boundaries: its 64 bytes per component are
                    // streamed past the cache (nothing reads them before the pass), which
                    // spares reading the lines in before they are overwritten.
                    for (int a = 0; a < kSegment; a += 4) {
                        const Vec3 p0 = line[a][z], p1 = line[a + 1][z], p2 = line[a + 2][z], p3 = line[a + 3][z];
                        _mm_stream_ps(u + a, _mm_setr_ps(p0.x, p1.x, p2.x, p3.x));
                        _mm_stream_ps(v + a, _mm_setr_ps(p0.y, p1.y, p2.y, p3.y));
                        _mm_stream_ps(w + a, _mm_setr_ps(p0.z, p1.z, p2.z, p3.z));
                    }
                } else
#endif
                    for (int a = 0; a < xn; ++a) {
                        const Vec3 p = line[a][z];
                        u[a] = p.x;
                        v[a] = p.y;
                        w[a] = p.z;
                    }
                if (rate)
                    for (int a = 0; a < xn; ++a) {
                        const Vec3 p = line[a][z];
                        const double e =
                            std::fabs(double(p.x)) / hx + std::fabs(double(p.y)) / hy + std::fabs(double(p.z)) / hz;
                        saw_nan |= std::isnan(e);
                        if (e > r) r = e;
                    }
            }
        }
        if (saw_nan) nan = true;
        for (double seen = top.load(); r > seen && !top.compare_exchange_weak(seen, r);) {}
    };
    if (workers <= 1) {
        for (int t = 0; t < segments * bands; ++t) task(t);
    } else {
        ctx.tasks(segments * bands, task);
    }
    return nan ? HUGE_VAL : top.load();
}

void Evolve3D::once(Ftn3D& phi, const Vf3D& velocity, float dt, bool hold, const WorkContext& ctx) {
    const char* what = "evolve";
    const Mesh3D& m = phi.mesh;
    const int nx = m.nx, ny = m.ny, nz = m.nz;
    const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;
    // Slabs of z slices, one per thread, each updated in place slice after slice. A node
    // reads the values from before the pass: its own slice's from a copy of that slice
    // made just before it is updated (with the x and y face ghosts), the slice below from
    // the previous copy, the slice above from phi itself, not yet updated. The slices next
    // to a slab, which another thread updates, and the z face ghosts are copied before any
    // thread starts. So the pass reads phi about once and writes only what changes.
    const int tasks = static_cast<int>(std::min<std::size_t>(
        {static_cast<std::size_t>(ctx.threads()), nodes / (std::size_t{1} << 18) + 1, static_cast<std::size_t>(nz)}));
    // copy_ holds the slices: four padded slices per slab (below, above, two copies).
    const int depth = std::max(1, 4 * tasks - 6);
    if (copy_.nx != nx || copy_.ny != ny || copy_.nz != depth || !copy_.data) {
        copy_.release();
        check_level_set_memory(m, 0, 1, what);
        detail::allocate_for_overwrite(copy_, nx, ny, depth);  // each slice is written before it is read
    }
    const std::size_t ss = static_cast<std::size_t>(phi.values.slice_stride);
    const std::ptrdiff_t rs = phi.values.row_stride;
    const std::ptrdiff_t o = 3 * rs + 3;  // node (0, 0) within a slice
    auto plane = [&](int z) { return phi.values.data + static_cast<std::size_t>(z + 3) * ss; };
    auto buffer = [&](int task, int which) { return copy_.data + (static_cast<std::size_t>(task) * 4 + which) * ss; };
    auto bound = [&](int t) { return static_cast<int>(static_cast<long long>(nz) * t / tasks); };

    // Each ghost is what fill_ghosts gives it, 2 border - inner (the border itself on a
    // one-node axis), or under the border rule the border node itself, as
    // hold_border_ghosts then sets it. Edges, corners and deeper layers are never read.
    auto ghost = [hold](const float* border, std::ptrdiff_t in, int n) {
        return hold || n < 2 ? *border : 2.0f * *border - border[in];
    };
    // The slice beyond the z border `z` (0 or nz - 1), interior nodes only.
    auto z_ghosts = [&](float* dst, int z) {
        const float* src = plane(z);
        const std::ptrdiff_t in = z == 0 ? static_cast<std::ptrdiff_t>(ss) : -static_cast<std::ptrdiff_t>(ss);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const std::ptrdiff_t c = o + j * rs + i;
                dst[c] = ghost(src + c, in, nz);
            }
    };
    ctx.tasks(tasks, [&](int t) {
        const int zb = bound(t), ze = bound(t + 1);
        if (zb == 0) z_ghosts(buffer(t, 0), 0);
        else std::memcpy(buffer(t, 0), plane(zb - 1), ss * sizeof(float));
        if (ze == nz) z_ghosts(buffer(t, 1), nz - 1);
        else std::memcpy(buffer(t, 1), plane(ze), ss * sizeof(float));
    });

    const Sweep sw{velocity_.data(), velocity_.data() + nodes, velocity_.data() + 2 * nodes, moving_.data(),
                   velocity.vectors.data, nx, ny, nz, (nx + kSegment - 1) / kSegment, o, rs, dt, m.dx, m.dy, m.dz};
    // The interrupter is asked before each z slice of nx * ny nodes (this slab's share of
    // the progress).
    ctx.tasks(tasks, [&](int t) {
        const int zb = bound(t), ze = bound(t + 1);
        float* copies[2] = {buffer(t, 2), buffer(t, 3)};
        const float* below = buffer(t, 0);
        for (int z = zb; z < ze; ++z) {
            ctx.check(static_cast<std::size_t>(z - zb), static_cast<std::size_t>(ze - zb));
            float* c = copies[(z - zb) & 1];
            const float* src = plane(z);
            std::memcpy(c, src, ss * sizeof(float));
            for (int j = 0; j < ny; ++j) {
                const std::ptrdiff_t row = o + j * rs;
                c[row - 1] = ghost(src + row, 1, nx);
                c[row + nx] = ghost(src + row + nx - 1, -1, nx);
            }
            const std::ptrdiff_t last = o + static_cast<std::ptrdiff_t>(ny - 1) * rs;
            for (int i = 0; i < nx; ++i) {
                c[o + i - rs] = ghost(src + o + i, rs, ny);
                c[last + i + rs] = ghost(src + last + i, -rs, ny);
            }
            const float* above = z + 1 == ze ? buffer(t, 1) : plane(z + 1);
            sweep(sw, z, below, c, above, plane(z));
            below = c;
        }
    });
}

}  // namespace lumenfold
