#include "scene/surface_export.h"

#include "io/ply.h"
#include "scene/scene.h"
#include "scene/triangle_sink.h"

namespace lumenfold {

// The export runs the same drawing routine as the view with the identity framing
// (translation 0, scale 1), so the triangles are the view's, in mesh coordinates. Copies
// of one vertex that neighbouring cells computed a few units in the last place apart are
// welded, so a closed surface arrives closed in other tools.

void write_zero_isosurface_ply(const std::string& path, Ftn3D& f) {
    Scene scene;
    TriangleSink sink;
    scene.DrawFtn3DLevelZero(f, sink);
    write_ply(path, weld_close(sink.positions, sink.normals, weld_tolerance(sink.positions)));
}

void write_band_isosurface_ply(const std::string& path, Ftn3DLocal& f) {
    Scene scene;
    TriangleSink sink;
    scene.DrawFtn3DLocalLevelZero(f, sink);
    write_ply(path, weld_close(sink.positions, sink.normals, weld_tolerance(sink.positions)));
}

}  // namespace lumenfold
