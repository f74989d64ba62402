// GlSink: replays the scene's primitive stream as OpenGL 1.1 immediate-mode calls. Used
// while display list 1 is being compiled, so everything it emits is recorded in the list.
// Needs a current context with the legacy entry points.
#pragma once

#include "scene/primitive_sink.h"

#include <GL/gl.h>

namespace lumenfold {

// The OpenGL primitive of a scene primitive.
GLenum gl_primitive(Primitive kind);

class GlSink : public PrimitiveSink {
public:
    // `pixel_ratio`: device pixels per logical pixel, for line widths and point sizes.
    explicit GlSink(float pixel_ratio = 1.0f) : ratio_(pixel_ratio > 0 ? pixel_ratio : 1.0f) {}
    void begin(Primitive kind) override;
    void end() override;
    void vertex(float x, float y, float z) override;
    void normal(float x, float y, float z) override;
    void color(std::uint8_t r, std::uint8_t g, std::uint8_t b) override;
    void polygon_mode(Face face, PolygonMode mode) override;
    void lighting(bool on) override;
    void line_width(float pixels) override;
    void point_size(float pixels) override;
    void depth_bias(bool on) override;

private:
    float ratio_;
};

}  // namespace lumenfold
