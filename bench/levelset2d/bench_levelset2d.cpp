// Timings of the 2D level-set numerics on 512^2, 1024^2 and 2048^2 node grids over
// [-2, 2]^2, with the "Rectangle 2D" set and with 10000 random points (our own LCG, the
// same sequence compare_peers.py rebuilds for the peers). Streaming/* is the yardstick of
// evolve: one pass that reads phi and V and writes phi, in their own memory orders.
#include "levelset2d/distance2d.h"
#include "levelset2d/interpolation_steps.h"
#include "levelset2d/level_function.h"
#include "levelset2d/point_sets.h"
#include "levelset2d/reinitialize.h"
#include "model/work_context.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

using namespace lumenfold;

namespace {

constexpr float lo = -2.0f, hi = 2.0f;
constexpr int random_count = 10000;

// Uniform points in [-1.5, 1.5]^2: s = s * 6364136223846793005 + 1442695040888963407 (mod
// 2^64), u = (s >> 40) / 2^24, coordinate -1.5 + 3 * u, x then y, seed 12345.
std::unique_ptr<Pts2D> random_points() {
    auto p = std::make_unique<Pts2D>();
    std::uint64_t s = 12345;
    auto unit = [&] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(s >> 40) * (1.0f / 16777216.0f);
    };
    for (int n = 0; n < random_count; ++n) {
        Vec2 v;
        float x = -1.5f + 3.0f * unit();
        float y = -1.5f + 3.0f * unit();
        v.set(x, y);
        p->points.push_back(v);
    }
    p->name = "random";
    return p;
}

std::unique_ptr<Pts2D> point_set(int which) { return which == 0 ? make_point_set(1) : random_points(); }
Mesh2D grid(int n) { return Mesh2D(n, n, lo, hi, lo, hi, 0); }

void Distance(benchmark::State& st) {
    auto pts = point_set(static_cast<int>(st.range(1)));
    const Mesh2D m = grid(static_cast<int>(st.range(0)));
    Ftn2D d;
    for (auto _ : st) {
        Distance2D march;
        march.compute(*pts, m, d);
        benchmark::DoNotOptimize(d.values.data);
    }
    st.SetItemsProcessed(st.iterations() * m.nx * m.ny);
}

void Reinitialize(benchmark::State& st) {
    auto pts = point_set(static_cast<int>(st.range(1)));
    const Mesh2D m = grid(static_cast<int>(st.range(0)));
    DistanceSignals s = generate_distance_function(*pts, m).made;
    auto level = initialize_level_function(*s.distance).made;
    Ftn2D work;
    work.reset(m);
    for (auto _ : st) {
        st.PauseTiming();
        work.values.copy_cells_from(level->values.data);
        st.ResumeTiming();
        reinitialize(work);
        benchmark::DoNotOptimize(work.values.data);
    }
    st.SetItemsProcessed(st.iterations() * m.nx * m.ny);
}

// threads: 1, or 0 for every thread the process may use (the only threaded pass here).
void Evolve(benchmark::State& st) {
    static const WorkContext one(1);
    const WorkContext& ctx = st.range(1) == 1 ? one : default_context();
    const Mesh2D m = grid(static_cast<int>(st.range(0)));
    DistanceSignals s = generate_distance_function(*make_point_set(1), m).made;
    auto level = initialize_level_function(*s.distance).made;
    Ftn2D work;
    work.reset(m);
    for (auto _ : st) {
        // Every step starts from the initial level function, as after "Initialize level ftn".
        st.PauseTiming();
        work.values.copy_cells_from(level->values.data);
        st.ResumeTiming();
        evolve(work, *s.velocity, default_cfl, ctx);
        benchmark::DoNotOptimize(work.values.data);
    }
    st.SetLabel(st.range(1) == 1 ? "1 thread" : std::to_string(ctx.threads()) + " threads");
    st.SetItemsProcessed(st.iterations() * m.nx * m.ny);
    st.SetBytesProcessed(st.iterations() * m.nx * m.ny * std::int64_t(4 + 8 + 4));
}

void Streaming(benchmark::State& st) {
    const Mesh2D m = grid(static_cast<int>(st.range(0)));
    DistanceSignals s = generate_distance_function(*make_point_set(1), m).made;
    auto level = initialize_level_function(*s.distance).made;
    const int nx = m.nx, ny = m.ny;
    for (auto _ : st) {
        // Node k of phi's rows against vector k of V: a pass in each array's own order.
        const Vec2* v = s.velocity->vectors.data;
        for (int j = 0; j < ny; ++j) {
            float* phi = &level->values.at(0, j);
            const Vec2* vj = v + static_cast<std::ptrdiff_t>(j) * nx;
            for (int i = 0; i < nx; ++i) phi[i] = phi[i] - 1e-3f * (vj[i].x + vj[i].y);
        }
        benchmark::DoNotOptimize(level->values.data);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * nx * ny);
    st.SetBytesProcessed(st.iterations() * nx * ny * std::int64_t(4 + 8 + 4));
}

void sizes_and_sets(benchmark::internal::Benchmark* b) {
    for (int set : {0, 1})
        for (int n : {512, 1024, 2048}) b->Args({n, set});
    b->ArgNames({"n", "set"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
void sizes_and_threads(benchmark::internal::Benchmark* b) {
    for (int n : {512, 1024, 2048})
        for (int threads : {1, 0}) b->Args({n, threads});
    b->ArgNames({"n", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {512, 1024, 2048}) b->Args({n});
    b->ArgNames({"n"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(Distance)->Apply(sizes_and_sets);
BENCHMARK(Reinitialize)->Apply(sizes_and_sets);
BENCHMARK(Evolve)->Apply(sizes_and_threads);
BENCHMARK(Streaming)->Apply(sizes);

BENCHMARK_MAIN();
