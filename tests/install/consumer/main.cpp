// Reads a point cloud, computes the band distance of the 3D panel and writes it as .npy,
// through the installed headers and libraries only.
#include "io/export.h"
#include "levelset3d/interpolation3d_steps.h"
#include "model/errors.h"

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::vector<std::unique_ptr<lumenfold::SignalData>> made;
    lumenfold::Interpolation3DSteps steps([&](lumenfold::SignalData* s) { made.emplace_back(s); });
    try {
        steps.load_points(argv[1]);
        int ms = 0;
        lumenfold::Ftn3DLocal* d = steps.generate_distance_function(lumenfold::Mesh3D(16, 16, 16, -1, 1, -1, 1, -1, 1, 0), ms);
        lumenfold::export_signal(argv[2], *d);
    } catch (const lumenfold::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%d points\n", steps.points()->points.count);
    return 0;
}
