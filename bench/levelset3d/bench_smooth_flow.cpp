// One press of the smoothing flow against one press of Evolve's convection, on our
// dinosaur (40000 points) after Fast Tagging at 128^3 and 256^3 on [-1, 1]^3, on one thread
// and on every hardware thread (second argument 1 or 0), wall-clock time. Each iteration
// starts from the tagged function again (not timed). Run the pairs interleaved:
//   bench/levelset3d/smooth_flow_bench.sh BUILD_DIR
#include "levelset3d/evolve3d.h"
#include "model/work_context.h"
#include "levelset3d/fast_tagger3d.h"
#include "levelset3d/local_distance3d.h"
#include "levelset3d/smooth_flow3d.h"
#include "model/sample_clouds.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

using namespace lumenfold;

namespace {

struct Start {
    Ftn3DLocal distance, signed_fn;
    Vf3D velocity;
};

const Start& start(int n) {
    static std::map<int, std::unique_ptr<Start>> cache;
    auto& slot = cache[n];
    if (!slot) {
        slot = std::make_unique<Start>();
        Vec3Array pts;
        make_cloud("dinosaur", 40000, 1, pts);
        compute_local_distance(pts, Mesh3D(n, n, n, -1, 1, -1, 1, -1, 1, 0), slot->distance);
        fast_tag(slot->distance, slot->signed_fn);
        make_velocity(slot->distance, slot->velocity);
    }
    return *slot;
}

void copy_values(const Ftn3DLocal& from, Ftn3DLocal& to) {
    if (to.values.cell_count() != from.values.cell_count()) {
        to.reset(from.mesh);
        std::memcpy(to.tags.data, from.tags.data, from.tags.cell_count());
    }
    std::memcpy(to.values.data, from.values.data, from.values.cell_count() * sizeof(float));
}

void label(benchmark::State& st, int n, unsigned threads, int substeps) {
    st.SetLabel("dinosaur40k " + std::to_string(n) + "^3, " +
                (threads == 1 ? std::string("1 thread") : std::string("all threads")) + ", " +
                std::to_string(substeps) + " sub-steps");
}

void BM_SmoothPress(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const unsigned threads = static_cast<unsigned>(st.range(1));
    const Start& s = start(n);
    Ftn3DLocal phi;
    SmoothFlow3D flow;
    const WorkContext ctx(static_cast<int>(threads));  // 0: every thread the process may use
    int substeps = 0;
    for (auto _ : st) {
        st.PauseTiming();
        copy_values(s.signed_fn, phi);
        st.ResumeTiming();
        substeps = flow.press(phi, s.velocity, s.distance, {}, ctx);
        benchmark::DoNotOptimize(phi.values.data);
    }
    label(st, n, threads, substeps);
}

void BM_ConvectionPress(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const unsigned threads = static_cast<unsigned>(st.range(1));
    const Start& s = start(n);
    Ftn3DLocal phi;
    Evolve3D evolve;
    const WorkContext ctx(static_cast<int>(threads));  // Evolve's passes: 1, or 0 for every thread
    int substeps = 0;
    for (auto _ : st) {
        st.PauseTiming();
        copy_values(s.signed_fn, phi);
        st.ResumeTiming();
        substeps = evolve.step(phi, s.velocity, default_cfl, ctx);
        benchmark::DoNotOptimize(phi.values.data);
    }
    label(st, n, threads, substeps);
}

}  // namespace

BENCHMARK(BM_SmoothPress)->ArgsProduct({{128, 256}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvectionPress)->ArgsProduct({{128, 256}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
