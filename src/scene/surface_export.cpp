#include "scene/surface_export.h"

#include "io/ply.h"
#include "scene/scene.h"
#include "scene/triangle_sink.h"

namespace lumenfold {

// The export runs the same drawing routine as the view with the identity framing
// (translation 0, scale 1), so the triangles are the view's, in mesh coordinates.

void write_zero_isosurface_ply(const std::string& path, Ftn3D& f) {
    Scene scene;
    TriangleSink sink;
    scene.DrawFtn3DLevelZero(f, sink);
    write_ply(path, weld_exact(sink.positions, sink.normals));
}

void write_band_isosurface_ply(const std::string& path, Ftn3DLocal& f) {
    Scene scene;
    TriangleSink sink;
    scene.DrawFtn3DLocalLevelZero(f, sink);
    write_ply(path, weld_exact(sink.positions, sink.normals));
}

}  // namespace lumenfold
