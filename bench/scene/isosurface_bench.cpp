// BuildScene of a sphere's zero isosurface (signed distance to a sphere of radius 0.7 in
// [-1, 1]^3, n^3 nodes) into a sink that only counts, normals included: the cost of
// compiling the scene without the GL driver. peer_marching_cubes.py times scikit-image
// and VTK on the same field.
#include "scene/scene.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace {

using namespace lumenfold;

class CountingSink : public PrimitiveSink {
public:
    std::uint64_t vertices = 0, normals = 0;
    float checksum = 0;
    void begin(Primitive) override {}
    void end() override {}
    void vertex(float x, float, float) override {
        ++vertices;
        checksum += x;
    }
    void normal(float, float, float z) override {
        ++normals;
        checksum += z;
    }
    void color(std::uint8_t, std::uint8_t, std::uint8_t) override {}
    void polygon_mode(Face, PolygonMode) override {}
};

void make_sphere(Ftn3D& f, int n) {
    f.reset(Mesh3D(n, n, n, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f, 0));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                float x = f.mesh.coord_x(i), y = f.mesh.coord_y(j), z = f.mesh.coord_z(k);
                f.values.at(i, j, k) = std::sqrt(x * x + y * y + z * z) - 0.7f;
            }
}

void BM_BuildSceneSphere(benchmark::State& state) {
    Ftn3D f;
    make_sphere(f, static_cast<int>(state.range(0)));
    Scene scene;
    scene.AppendShown(&f);
    std::uint64_t triangles = 0;
    for (auto _ : state) {
        CountingSink sink;
        scene.BuildScene(sink);
        benchmark::DoNotOptimize(sink.checksum);
        triangles = (sink.vertices - 8 - 8) / 3;  // less the bounding box's 16 vertices
    }
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["triangles_per_s"] =
        benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildSceneSphere)->Arg(128)->Arg(256)->Arg(384)->Unit(benchmark::kMillisecond)->UseRealTime();

// A level that no cell crosses: the cost of the ghost fill and the classification pass
// alone, i.e. of the empty space of every isosurface.
void BM_IsoSurfaceNothingCut(benchmark::State& state) {
    Ftn3D f;
    make_sphere(f, static_cast<int>(state.range(0)));
    Scene scene;
    for (auto _ : state) {
        CountingSink sink;
        scene.DrawIsoSurface(f, -5.0f, true, true, sink);
        benchmark::DoNotOptimize(sink.checksum);
    }
}
BENCHMARK(BM_IsoSurfaceNothingCut)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The band function's zero surface: a sphere's distance kept on the nodes within three
// spacings of the surface, as the level-set processor leaves it.
void BM_BandSurfaceSphere(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Ftn3D full;
    make_sphere(full, n);
    Ftn3DLocal f;
    f.reset(full.mesh);
    f.values.copy_cells_from(full.values.data);
    const float band = 3.0f * f.mesh.dx;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                f.tags.at(i, j, k) = std::fabs(f.values.at(i, j, k)) < band ? TAG_KNOWN : TAG_FAR;
    Scene scene;
    for (auto _ : state) {
        CountingSink sink;
        scene.DrawFtn3DLocalLevelZero(f, sink);
        benchmark::DoNotOptimize(sink.checksum);
    }
}
BENCHMARK(BM_BandSurfaceSphere)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Ftn3D sections: nine isosurfaces over half the grid, each with its own ghost fill
// and classification pass.
void BM_SectionsSphere(benchmark::State& state) {
    Ftn3D f;
    make_sphere(f, static_cast<int>(state.range(0)));
    Scene scene;
    for (auto _ : state) {
        CountingSink sink;
        scene.DrawFtn3DSection1(f, sink);
        benchmark::DoNotOptimize(sink.checksum);
    }
}
BENCHMARK(BM_SectionsSphere)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
