// Reads a point cloud, computes the band distance of the 3D panel and writes it as .npy,
// through the installed headers and libraries only.
#include "io/export.h"
#include "levelset3d/interpolation3d_steps.h"
#include "model/errors.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    lumenfold::Interpolation3DSteps steps;
    try {
        const auto cloud = steps.load_points(argv[1]);
        const auto d = steps.generate_distance_function(lumenfold::Mesh3D(16, 16, 16, -1, 1, -1, 1, -1, 1, 0));
        lumenfold::export_signal(argv[2], *d.made);
        std::printf("%d points\n", cloud.made->points.count);
    } catch (const lumenfold::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
