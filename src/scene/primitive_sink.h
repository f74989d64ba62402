// PrimitiveSink: what the drawing routines emit instead of calling OpenGL. A scene is a
// stream of begin/end brackets around vertices, with the current normal and colour set
// before the vertex they apply to, and polygon-mode changes between brackets. The GL sink
// replays the stream into a display list, the recording sink keeps it for tests, and the
// triangle sink turns it into a mesh file.
#pragma once

#include <cstdint>

namespace lumenfold {

enum class Primitive : std::uint8_t { points, lines, line_strip, line_loop, triangles, quad_strip };
enum class Face : std::uint8_t { front, back, front_and_back };
enum class PolygonMode : std::uint8_t { point, line, fill };

class PrimitiveSink {
public:
    virtual ~PrimitiveSink() = default;
    virtual void begin(Primitive kind) = 0;
    virtual void end() = 0;
    virtual void vertex(float x, float y, float z) = 0;
    virtual void normal(float x, float y, float z) = 0;
    virtual void color(std::uint8_t r, std::uint8_t g, std::uint8_t b) = 0;
    virtual void polygon_mode(Face face, PolygonMode mode) = 0;
    // Drawing state, only between brackets; each stays until changed. Lighting off draws
    // in the flat current colour. Widths and sizes are in logical pixels: the GL sink
    // multiplies them by the device pixel ratio. Sinks that only want geometry ignore them.
    virtual void lighting(bool /*on*/) {}
    virtual void line_width(float /*pixels*/) {}
    virtual void point_size(float /*pixels*/) {}
    // On: what follows is drawn a hair nearer the eye than it lies (about 1/100 of the
    // cube's side), so a line lying in a surface is drawn over it; off: at its depth.
    virtual void depth_bias(bool /*on*/) {}
};

}  // namespace lumenfold
