#include "scene/triangle_sink.h"

namespace lumenfold {

void TriangleSink::begin(Primitive kind) {
    in_triangles_ = kind == Primitive::triangles;
    bracket_start_ = positions.size();
}

void TriangleSink::end() {
    // A bracket that ends mid-triangle draws nothing of the incomplete one, as in OpenGL.
    if (in_triangles_) {
        std::size_t whole = bracket_start_ + (positions.size() - bracket_start_) / 3 * 3;
        positions.resize(whole);
        normals.resize(whole);
    }
    in_triangles_ = false;
}

void TriangleSink::vertex(float x, float y, float z) {
    if (!in_triangles_) return;
    positions.push_back(Vec3{x, y, z});
    normals.push_back(current_normal_);
}

}  // namespace lumenfold
