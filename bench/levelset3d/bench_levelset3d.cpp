// Benchmarks of the 3D level-set numerics on our own clouds (the dinosaur, 40000 points,
// and a torus of 100000 points) at 128^3 and 256^3 on [-1, 1]^3, with the references the
// targets are stated against: a hand-written single-threaded stamping of exact distances
// into the band, one streaming pass over Evolve's arrays, and, when installed, OpenVDB's
// particle rasterisation (half-width 3 voxels) on the same points and voxel size.
// The python peers (scipy.ndimage.label flood signing, skfmm.distance) are in
// bench/levelset3d/peers.py.
#include "levelset3d/evolve3d.h"
#include "levelset3d/fast_tagger3d.h"
#include "levelset3d/local_distance3d.h"
#include "levelset3d/reinitialize3d.h"
#include "model/sample_clouds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <map>
#include <memory>
#include <string>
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
    for (auto _ : st) {
        Ftn3DLocal f;
        compute_local_distance(pts, grid(n), f);
        benchmark::DoNotOptimize(f.values.data);
    }
    label(st, which, n);
}

void BM_FastTagger3D(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    Pipeline& p = pipeline(which, n);
    for (auto _ : st) {
        Ftn3DLocal f;
        fast_tag(p.distance, f);
        benchmark::DoNotOptimize(f.values.data);
    }
    label(st, which, n);
}

// Both, as the panel runs them one after the other.
void BM_DistanceAndTagging(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    const Vec3Array& pts = cloud(which);
    for (auto _ : st) {
        Ftn3DLocal d, s;
        compute_local_distance(pts, grid(n), d);
        fast_tag(d, s);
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
    for (auto _ : st) {
        st.PauseTiming();
        Ftn3DLocal phi;
        phi.reset(p.signed_fn.mesh);
        phi.values.copy_cells_from(p.signed_fn.values.data);
        st.ResumeTiming();
        reinitialize(phi);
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

void BM_Evolve(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    Pipeline& p = pipeline(1, n);
    Ftn3DLocal phi;
    phi.reset(p.signed_fn.mesh);
    phi.values.copy_cells_from(p.signed_fn.values.data);
    Evolve3D e;
    for (auto _ : st) {
        e.step(phi, p.velocity);
        benchmark::DoNotOptimize(phi.values.data);
    }
    label(st, 1, n);
}

// The reference of Evolve: one streaming pass over its arrays (read the velocity, read
// and write the values), each in its own memory order.
void BM_EvolveStreamingPass(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    Pipeline& p = pipeline(1, n);
    Ftn3DLocal phi;
    phi.reset(p.signed_fn.mesh);
    phi.values.copy_cells_from(p.signed_fn.values.data);
    for (auto _ : st) {
        float s = 0;
        const Vec3* v = p.velocity.vectors.data;
        for (int q = 0; q < p.velocity.vectors.count; ++q) s += v[q].x + v[q].y + v[q].z;
        const float f = s * 1e-30f;
        float* d = phi.values.data;
        for (std::size_t q = 0; q < phi.values.cell_count(); ++q) d[q] -= f;
        benchmark::DoNotOptimize(d);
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
    ->ArgsProduct({{0, 1}, {128, 256}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK(BM_LocalDistance3D)->ArgsProduct({{0, 1}, {128, 256}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastTagger3D)->ArgsProduct({{0, 1}, {128, 256}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistanceAndTagging)->ArgsProduct({{0, 1}, {128, 256}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StampingReference)->ArgsProduct({{0, 1}, {128, 256}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reinitialize)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReinitializePeakMemory)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Evolve)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvolveStreamingPass)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
