// TriangleSink collects the triangles of a primitive stream: every three vertices inside
// a triangles bracket form one triangle, in emission order, each vertex with the normal
// current when it was emitted. Everything else in the stream is ignored. The positions are
// what the routine emitted: mesh coordinates when it runs with the identity framing of a
// fresh Scene (as the isosurface export does), cube coordinates inside BuildScene.
#pragma once

#include "model/vec.h"
#include "scene/primitive_sink.h"

#include <vector>

namespace lumenfold {

class TriangleSink : public PrimitiveSink {
public:
    // Three entries per triangle.
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;

    std::size_t triangle_count() const { return positions.size() / 3; }

    void begin(Primitive kind) override;
    void end() override;
    void vertex(float x, float y, float z) override;
    void normal(float x, float y, float z) override { current_normal_ = Vec3{x, y, z}; }
    void color(std::uint8_t, std::uint8_t, std::uint8_t) override {}
    void polygon_mode(Face, PolygonMode) override {}

private:
    bool in_triangles_ = false;
    std::size_t bracket_start_ = 0;
    Vec3 current_normal_{0.f, 0.f, 1.f};
};

}  // namespace lumenfold
