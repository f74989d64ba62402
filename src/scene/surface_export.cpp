#include "scene/surface_export.h"

#include "io/ply.h"
#include "scene/scene.h"
#include "scene/triangle_sink.h"

#include <algorithm>
#include <cmath>

namespace lumenfold {

namespace {
// A few units in the last place of the coordinates, but never more than a thousandth of
// the spacing, so that distinct vertices near one node are not joined.
float tolerance_for(const std::vector<Vec3>& positions, const Mesh3D& m) {
    float spacing = std::min(std::fabs(m.dx), std::min(std::fabs(m.dy), std::fabs(m.dz)));
    float t = weld_tolerance(positions);
    return std::isfinite(spacing) ? std::min(t, 1e-3f * spacing) : t;
}
}  // namespace

// The export runs the same drawing routine as the view with the identity framing
// (translation 0, scale 1), so the triangles are the view's, in mesh coordinates. Copies
// of one vertex that neighbouring cells computed a few units in the last place apart are
// welded, so a closed surface arrives closed in other tools.

void write_zero_isosurface_ply(const std::string& path, Ftn3D& f) {
    Scene scene;
    TriangleSink sink;
    scene.DrawFtn3DLevelZero(f, sink);
    write_ply(path, weld_close(sink.positions, sink.normals, tolerance_for(sink.positions, f.mesh)));
}

void write_band_isosurface_ply(const std::string& path, Ftn3DLocal& f) {
    Scene scene;
    TriangleSink sink;
    scene.DrawFtn3DLocalLevelZero(f, sink);
    write_ply(path, weld_close(sink.positions, sink.normals, tolerance_for(sink.positions, f.mesh)));
}

}  // namespace lumenfold
