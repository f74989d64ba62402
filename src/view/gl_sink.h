// GlSink: replays the scene's primitive stream as OpenGL 1.1 immediate-mode calls. Used
// while display list 1 is being compiled, so everything it emits is recorded in the list.
// Needs a current context with the legacy entry points; holds no state of its own.
#pragma once

#include "scene/primitive_sink.h"

namespace lumenfold {

class GlSink : public PrimitiveSink {
public:
    void begin(Primitive kind) override;
    void end() override;
    void vertex(float x, float y, float z) override;
    void normal(float x, float y, float z) override;
    void color(std::uint8_t r, std::uint8_t g, std::uint8_t b) override;
    void polygon_mode(Face face, PolygonMode mode) override;
};

}  // namespace lumenfold
