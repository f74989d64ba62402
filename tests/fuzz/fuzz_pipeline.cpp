// Both level-set pipelines built from fuzzed mesh fields and points on small grids: the
// mesh ends, spacings and points are raw floats (NaN, infinities and huge values
// included), the node counts small integers of either sign. Every step either succeeds or
// raises one of the typed errors; nothing may read or write outside its arrays.
#include "levelset2d/interpolation_steps.h"
#include "levelset3d/interpolation3d_steps.h"
#include "model/errors.h"
#include "model/point_file.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace lumenfold;

namespace {

constexpr long long kMaxNodes = 20000;

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    float real() {
        std::uint32_t u = 0;
        for (int b = 0; b < 4; ++b) u |= static_cast<std::uint32_t>(byte()) << (8 * b);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    // Mostly small counts, sometimes the awkward ones.
    int count() {
        std::uint8_t b = byte();
        switch (b >> 5) {
            case 0: return -static_cast<int>(b & 3);
            case 7: return (b & 1) ? 65537 : 1;
            default: return 2 + (b & 7);
        }
    }
};

std::string cloud_path() {
    static std::string path = "/tmp/lumenfold_fuzz_pipeline_" + std::to_string(getpid()) + ".pts";
    return path;
}

void run_2d(Reader& r) {
    Mesh2D mesh(r.count(), r.count(), r.real(), r.real(), r.real(), r.real(), 0);
    if (static_cast<long long>(mesh.nx) * mesh.ny > kMaxNodes) return;  // slow, not wrong
    Pts2D pts;
    int np = r.byte() % 9;
    for (int q = 0; q < np; ++q) pts.points.push_back(Vec2{r.real(), r.real()});
    int evolves = r.byte() % 4;
    bool reinit = r.byte() & 1;
    try {
        DistanceSignals d = generate_distance_function(pts, mesh).made;
        std::unique_ptr<Ftn2D> level = initialize_level_function(*d.distance).made;
        for (int s = 0; s < evolves; ++s) evolve_step(*level, *d.velocity);
        if (reinit) reinitialize_step(*level);
    } catch (const Error&) {}
}

void run_3d(Reader& r) {
    Mesh3D mesh(r.count(), r.count(), r.count(), r.real(), r.real(), r.real(), r.real(), r.real(), r.real(), 0);
    // Large grids are slow, not wrong; an axis beyond the 3D limit is refused up front.
    const bool refused = mesh.nx > 65536 || mesh.ny > 65536 || mesh.nz > 65536;
    if (!refused && static_cast<long long>(mesh.nx) * mesh.ny * mesh.nz > kMaxNodes) return;
    std::vector<Vec3> pts(r.byte() % 13);
    for (Vec3& v : pts) v = Vec3{r.real(), r.real(), r.real()};
    int evolves = r.byte() % 3;
    bool reinit = r.byte() & 1;
    write_point_file(cloud_path(), pts.data(), static_cast<int>(pts.size()));
    Interpolation3DSteps steps;
    try {
        // Kept while the later steps read them, as the window's registry keeps them.
        const auto cloud = steps.load_points(cloud_path());
        const auto distance = steps.generate_distance_function(mesh);
        const auto tagged = steps.fast_tagging();
        steps.evolve(evolves);
        if (reinit) steps.reinitialize();
    } catch (const Error&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    if (r.byte() & 1) run_3d(r);
    else run_2d(r);
    return 0;
}
