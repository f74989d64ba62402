// Benchmarks of the 3D level-set numerics on our own clouds (the dinosaur, 40000 points,
// and a torus of 100000 points) at 128^3, 256^3 and 384^3 on [-1, 1]^3, with the references
// the targets are stated against: a hand-written single-threaded stamping of exact
// distances into the band, one streaming pass over Evolve's arrays, and, when installed,
// OpenVDB's particle rasterisation (half-width 3 voxels) on the same points and voxel size.
// The last argument of a threaded benchmark is its thread count (0: every CPU the process
// may use, OMP_NUM_THREADS and the affinity mask honoured); all report real time.
// The python peers (scipy.ndimage.label flood signing, skfmm.distance) are in
// bench/levelset3d/peers.py.
#include "levelset3d/evolve3d.h"
#include "levelset3d/fast_tagger3d.h"
#include "levelset3d/local_distance3d.h"
#include "levelset3d/reinitialize3d.h"
#include "model/sample_clouds.h"
#include "model/work_context.h"

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef LUMENFOLD_HAVE_OPENVDB
#include <openvdb/openvdb.h>
#include <openvdb/tools/ParticlesToLevelSet.h>
#include <tbb/global_control.h>
#endif

using namespace lumenfold;

namespace {

const Vec3Array& cloud(int which) {
    static std::map<int, std::unique_ptr<Vec3Array>> cache;
    auto& slot = cache[which];
    if (!slot) {
        slot = std::make_unique<Vec3Array>();
        if (which == 0) make_cloud("dinosaur", 40000, 1, *slot);
        else make_cloud("torus", 100000, 1, *slot);
    }
    return *slot;
}
const char* cloud_name(int which) { return which == 0 ? "dinosaur40k" : "torus100k"; }

Mesh3D grid(int n) { return Mesh3D(n, n, n, -1, 1, -1, 1, -1, 1, 0); }

// The threads of a benchmark (its argument `arg`; 0: all available), as the context every
// pass of the benchmark is given.
struct Threads {
    explicit Threads(benchmark::State& st, int arg)
        : count(st.range(arg) > 0 ? static_cast<int>(st.range(arg)) : available_threads()), ctx(count) {
        st.counters["threads"] = count;
    }
    int count;
    WorkContext ctx;
};

// The distance and signed functions of a cloud on a grid, made once per process.
struct Pipeline {
    Ftn3DLocal distance, signed_fn;
    Vf3D velocity;
};
Pipeline& pipeline(int which, int n) {
    static std::map<std::pair<int, int>, std::unique_ptr<Pipeline>> cache;
    auto& slot = cache[{which, n}];
    if (!slot) {
        slot = std::make_unique<Pipeline>();
        compute_local_distance(cloud(which), grid(n), slot->distance);
        fast_tag(slot->distance, slot->signed_fn);
        make_velocity(slot->distance, slot->velocity);
    }
    return *slot;
}

void label(benchmark::State& st, int which, int n) {
    st.SetLabel(std::string(cloud_name(which)) + " " + std::to_string(n) + "^3");
}

void BM_LocalDistance3D(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    const Vec3Array& pts = cloud(which);
    Threads th(st, 2);
    for (auto _ : st) {
        Ftn3DLocal f;
        compute_local_distance(pts, grid(n), f, th.ctx);
        benchmark::DoNotOptimize(f.values.data);
    }
    label(st, which, n);
}

void BM_FastTagger3D(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    Pipeline& p = pipeline(which, n);
    Threads th(st, 2);
    for (auto _ : st) {
        Ftn3DLocal f;
        fast_tag(p.distance, f, 0.0f, th.ctx);
        benchmark::DoNotOptimize(f.values.data);
    }
    label(st, which, n);
}

// Both, as the panel runs them one after the other.
void BM_DistanceAndTagging(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    const Vec3Array& pts = cloud(which);
    Threads th(st, 2);
    for (auto _ : st) {
        Ftn3DLocal d, s;
        compute_local_distance(pts, grid(n), d, th.ctx);
        fast_tag(d, s, 0.0f, th.ctx);
        benchmark::DoNotOptimize(s.values.data);
    }
    label(st, which, n);
}

// The reference: exact distances stamped into the band around every point, one thread.
void BM_StampingReference(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    const Vec3Array& pts = cloud(which);
    const Mesh3D m = grid(n);
    const float band = 3.0f * m.dx;
    const int r = static_cast<int>(std::ceil(band / m.dx));
    for (auto _ : st) {
        std::vector<float> g(static_cast<std::size_t>(n) * n * n, band);
        for (int q = 0; q < pts.count; ++q) {
            const Vec3 p = pts.data[q];
            const int a = m.index_x(p.x), b = m.index_y(p.y), c = m.index_z(p.z);
            for (int x = std::max(a - r + 1, 0); x <= std::min(a + r, n - 1); ++x)
                for (int y = std::max(b - r + 1, 0); y <= std::min(b + r, n - 1); ++y) {
                    float* line = g.data() + (static_cast<std::size_t>(x) * n + y) * n;
                    const float ex = m.coord_x(x) - p.x, ey = m.coord_y(y) - p.y;
                    for (int z = std::max(c - r + 1, 0); z <= std::min(c + r, n - 1); ++z) {
                        const float ez = m.coord_z(z) - p.z;
                        const float d = std::sqrt(ex * ex + ey * ey + ez * ez);
                        if (d < line[z]) line[z] = d;
                    }
                }
        }
        benchmark::DoNotOptimize(g.data());
    }
    label(st, which, n);
}

void BM_Reinitialize(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    Pipeline& p = pipeline(1, n);
    Threads th(st, 1);
    for (auto _ : st) {
        st.PauseTiming();
        Ftn3DLocal phi;
        phi.reset(p.signed_fn.mesh);
        phi.values.copy_cells_from(p.signed_fn.values.data);
        st.ResumeTiming();
        reinitialize(phi, th.ctx);
        benchmark::DoNotOptimize(phi.values.data);
    }
    label(st, 1, n);
}

}  // namespace

// Live and peak bytes of every allocation through operator new, for the memory figures.
namespace alloc_count {
std::size_t live = 0, peak = 0;
void* take(std::size_t n, std::size_t align) {
    const std::size_t head = align < 16 ? 16 : align;
    void* raw = std::aligned_alloc(head, (n + head + head - 1) / head * head);
    if (!raw) throw std::bad_alloc();
    char* p = static_cast<char*>(raw) + head;
    reinterpret_cast<std::size_t*>(p)[-1] = n;
    reinterpret_cast<std::size_t*>(p)[-2] = head;
    live += n;
    peak = std::max(peak, live);
    return p;
}
void give(void* p) noexcept {
    if (!p) return;
    const std::size_t n = static_cast<std::size_t*>(p)[-1], head = static_cast<std::size_t*>(p)[-2];
    live -= n;
    std::free(static_cast<char*>(p) - head);
}
}  // namespace alloc_count
void* operator new(std::size_t n) { return alloc_count::take(n, 16); }
void* operator new[](std::size_t n) { return alloc_count::take(n, 16); }
void* operator new(std::size_t n, std::align_val_t a) { return alloc_count::take(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return alloc_count::take(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { alloc_count::give(p); }
void operator delete[](void* p) noexcept { alloc_count::give(p); }
void operator delete(void* p, std::size_t) noexcept { alloc_count::give(p); }
void operator delete[](void* p, std::size_t) noexcept { alloc_count::give(p); }
void operator delete(void* p, std::align_val_t) noexcept { alloc_count::give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { alloc_count::give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { alloc_count::give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { alloc_count::give(p); }
// The working grids of the 3D passes come from anonymous mappings (levelset3d/big_alloc):
// this program's mmap and munmap count them too.
extern "C" void* mmap(void* addr, std::size_t len, int prot, int flags, int fd, off_t off) {
    const long r = syscall(SYS_mmap, addr, len, prot, flags, fd, off);
    if (r == -1) return MAP_FAILED;
    alloc_count::live += len;
    alloc_count::peak = std::max(alloc_count::peak, alloc_count::live);
    return reinterpret_cast<void*>(r);
}
extern "C" int munmap(void* addr, std::size_t len) {
    const long r = syscall(SYS_munmap, addr, len);
    if (r == 0) alloc_count::live -= len;
    return static_cast<int>(r);
}

namespace {

// Peak memory the reinitialisation allocates beyond the function it works on (whose
// value array it replaces), in bytes per node.
void BM_ReinitializePeakMemory(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    Pipeline& p = pipeline(1, n);
    double per_node = 0;
    for (auto _ : st) {
        Ftn3DLocal phi;
        phi.reset(p.signed_fn.mesh);
        phi.values.copy_cells_from(p.signed_fn.values.data);
        const std::size_t base = alloc_count::live;
        alloc_count::peak = base;
        reinitialize(phi);
        per_node = static_cast<double>(alloc_count::peak - base) / (static_cast<double>(n) * n * n);
    }
    st.counters["extra_bytes_per_node"] = per_node;
    label(st, 1, n);
}

// Peak memory of distance + tagging, in bytes per node: every allocation live at once
// (peak_bytes_per_node) and that beyond the two results the steps hand back, the band
// distance and the signed function (extra_bytes_per_node).
void BM_DistanceAndTaggingPeakMemory(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    const Vec3Array& pts = cloud(which);
    double per_node = 0, peak = 0;
    for (auto _ : st) {
        const std::size_t base = alloc_count::live;
        alloc_count::peak = base;
        Ftn3DLocal d, s;
        compute_local_distance(pts, grid(n), d);
        fast_tag(d, s);
        const double results = 2.0 * static_cast<double>(s.values.cell_count() * sizeof(float) + s.tags.cell_count());
        peak = static_cast<double>(alloc_count::peak - base) / (static_cast<double>(n) * n * n);
        per_node = (static_cast<double>(alloc_count::peak - base) - results) / (static_cast<double>(n) * n * n);
    }
    st.counters["peak_bytes_per_node"] = peak;
    st.counters["extra_bytes_per_node"] = per_node;
    label(st, which, n);
}

// One update pass of Evolve: a step with cfl 0 (the step as first described, one pass),
// from the signed function each time (repeated steps of dt = h would leave the stable
// range). The velocity is laid out before the timing starts, as it is for every press
// after the first under the same velocity: the time is the pass alone (BM_EvolveLayout
// times the layout).
void BM_Evolve(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    Pipeline& p = pipeline(1, n);
    Ftn3DLocal phi;
    phi.reset(p.signed_fn.mesh);
    phi.values.copy_cells_from(p.signed_fn.values.data);
    Threads th(st, 1);
    Evolve3D e;
    const RevisedVelocity v{p.velocity, new_velocity_revision()};
    e.step(phi, v, 0.0f, th.ctx);
    for (auto _ : st) {
        st.PauseTiming();
        phi.values.copy_cells_from(p.signed_fn.values.data);
        st.ResumeTiming();
        e.step(phi, v, 0.0f, th.ctx);
        benchmark::DoNotOptimize(phi.values.data);
    }
    label(st, 1, n);
}

// The velocity laid out as the sweep reads it (what the first press under a new velocity
// adds to its passes), with the advection rate of a stable step; the working arrays
// exist already, so the time is the layout alone.
void BM_EvolveLayout(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    Pipeline& p = pipeline(1, n);
    Threads th(st, 1);
    Evolve3D e;
    e.lay_out({p.velocity, new_velocity_revision()}, true, th.ctx);
    for (auto _ : st) {
        e.lay_out({p.velocity, new_velocity_revision()}, true, th.ctx);
        benchmark::ClobberMemory();
    }
    label(st, 1, n);
}

// One step with the default CFL number, the velocity laid out beforehand: the sub-steps
// it takes, each one pass.
void BM_EvolveStable(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    Pipeline& p = pipeline(1, n);
    Ftn3DLocal phi;
    phi.reset(p.signed_fn.mesh);
    phi.values.copy_cells_from(p.signed_fn.values.data);
    Threads th(st, 1);
    Evolve3D e;
    const RevisedVelocity v{p.velocity, new_velocity_revision()};
    int substeps = e.step(phi, v, default_cfl, th.ctx);
    for (auto _ : st) {
        st.PauseTiming();
        phi.values.copy_cells_from(p.signed_fn.values.data);
        st.ResumeTiming();
        substeps = e.step(phi, v, default_cfl, th.ctx);
        benchmark::DoNotOptimize(phi.values.data);
    }
    st.counters["substeps"] = substeps;
    label(st, 1, n);
}

// The interrupter's price: distance + tagging, one Evolve pass and the reinitialisation
// of the torus on one thread, with the default interrupter (never stops; 0) and with a
// stop flag as the window and the command line use (1), side by side. Both ask as often.
void BM_Interrupter(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0)), step = static_cast<int>(st.range(1));
    Pipeline& p = pipeline(1, n);
    StopFlag flag;
    const WorkContext& one = serial_context();
    const WorkContext flagged = one.with(flag);
    const WorkContext& ctx = st.range(2) ? flagged : one;
    Ftn3DLocal phi;
    Evolve3D e;
    for (auto _ : st) {
        if (step == 0) {
            Ftn3DLocal d, s;
            compute_local_distance(cloud(1), grid(n), d, ctx);
            fast_tag(d, s, 0.0f, ctx);
            benchmark::DoNotOptimize(s.values.data);
        } else {
            st.PauseTiming();
            phi.reset(p.signed_fn.mesh);
            phi.values.copy_cells_from(p.signed_fn.values.data);
            st.ResumeTiming();
            if (step == 1) e.step(phi, p.velocity, 0.0f, ctx);
            else reinitialize(phi, ctx);
            benchmark::DoNotOptimize(phi.values.data);
        }
    }
    const char* names[] = {"distance + tagging", "evolve pass", "reinitialize"};
    st.SetLabel(std::string(names[step]) + ", torus100k " + std::to_string(n) + "^3, " +
                (st.range(2) ? "stop flag" : "default interrupter"));
}

// The reference of Evolve: one streaming pass over its arrays (read the velocity, read
// and write the values), each in its own memory order, over slabs of z on the same
// threads.
void BM_EvolveStreamingPass(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    Pipeline& p = pipeline(1, n);
    Ftn3DLocal phi;
    phi.reset(p.signed_fn.mesh);
    phi.values.copy_cells_from(p.signed_fn.values.data);
    Threads th(st, 1);
    const int slabs = n + 6;
    const std::size_t slab = static_cast<std::size_t>(phi.values.slice_stride);
    const std::size_t line = static_cast<std::size_t>(n) * n;  // vectors per x-slab
    for (auto _ : st) {
        th.ctx.slices(slabs, static_cast<std::size_t>(n) * n * n, [&](int b, int e) {
            // the vectors of x-slabs in proportion to these value slabs
            const std::size_t v0 = static_cast<std::size_t>(n) * b / slabs * line,
                              v1 = static_cast<std::size_t>(n) * e / slabs * line;
            float s = 0;
            const Vec3* v = p.velocity.vectors.data;
            for (std::size_t q = v0; q < v1; ++q) s += v[q].x + v[q].y + v[q].z;
            const float f = s * 1e-30f;
            float* d = phi.values.data;
            for (std::size_t q = slab * b; q < slab * e; ++q) d[q] -= f;
        });
        benchmark::DoNotOptimize(phi.values.data);
    }
    label(st, 1, n);
}

#ifdef LUMENFOLD_HAVE_OPENVDB
struct VdbParticles {
    using PosType = openvdb::Vec3R;
    const Vec3Array* pts;
    openvdb::Real radius;
    std::size_t size() const { return static_cast<std::size_t>(pts->count); }
    void getPos(std::size_t n, openvdb::Vec3R& xyz) const {
        xyz = openvdb::Vec3R(pts->data[n].x, pts->data[n].y, pts->data[n].z);
    }
    void getPosRad(std::size_t n, openvdb::Vec3R& xyz, openvdb::Real& rad) const {
        getPos(n, xyz);
        rad = radius;
    }
};

// Spheres of the smallest radius OpenVDB rasterises (1.5 voxels) at every point, into a
// level set of half-width 3 voxels; st.range(2) threads (0: all).
void BM_OpenVdbParticlesToLevelSet(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    const int threads = static_cast<int>(st.range(2));
    openvdb::initialize();
    std::unique_ptr<tbb::global_control> limit;
    if (threads > 0)
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
    const double voxel = 2.0 / (n - 1);
    VdbParticles list{&cloud(which), 1.5 * voxel};
    for (auto _ : st) {
        auto g = openvdb::FloatGrid::create(static_cast<float>(3.0 * voxel));
        g->setTransform(openvdb::math::Transform::createLinearTransform(voxel));
        g->setGridClass(openvdb::GRID_LEVEL_SET);
        openvdb::tools::particlesToSdf(list, *g);
        benchmark::DoNotOptimize(g->activeVoxelCount());
    }
    st.SetLabel(std::string(cloud_name(which)) + " " + std::to_string(n) + "^3 " +
                (threads > 0 ? std::to_string(threads) + " thread" : std::string("all threads")));
}
BENCHMARK(BM_OpenVdbParticlesToLevelSet)
    ->ArgsProduct({{0, 1}, {128, 256, 384}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK(BM_LocalDistance3D)
    ->ArgsProduct({{0, 1}, {128, 256, 384}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FastTagger3D)
    ->ArgsProduct({{0, 1}, {128, 256, 384}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DistanceAndTagging)
    ->ArgsProduct({{0, 1}, {128, 256, 384}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DistanceAndTaggingPeakMemory)
    ->ArgsProduct({{0, 1}, {128, 256, 384}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_StampingReference)->ArgsProduct({{0, 1}, {128, 256, 384}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reinitialize)
    ->ArgsProduct({{128, 256}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_ReinitializePeakMemory)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Evolve)->ArgsProduct({{128, 256, 384}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvolveLayout)->ArgsProduct({{128, 256, 384}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvolveStable)->ArgsProduct({{128, 256}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvolveStreamingPass)->ArgsProduct({{128, 256, 384}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_Interrupter)
    ->ArgsProduct({{256}, {0, 1, 2}, {0, 1}})
    ->ArgNames({"n", "step", "flag"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
