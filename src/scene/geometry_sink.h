// GeometrySink: keeps a scene's primitive stream as flat vertex arrays (position, normal
// and colour of every vertex, the current normal and colour as legacy OpenGL would give
// it) and the list of brackets and state changes in emission order. It needs no context,
// so a picture can be made on any thread and handed to the window, which draws it with
// vertex arrays (gl_draw_geometry) instead of compiling a display list on its own thread.
#pragma once

#include "scene/primitive_sink.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumenfold {

class GeometrySink : public PrimitiveSink {
public:
    // One entry of the stream: a bracket (vertices first .. first + count - 1) or a state
    // change, replayed in this order.
    struct Command {
        enum class Kind : std::uint8_t { draw, polygon_mode, lighting, line_width, point_size, depth_bias };
        Kind kind = Kind::draw;
        Primitive primitive = Primitive::points;
        Face face = Face::front_and_back;
        PolygonMode mode = PolygonMode::fill;
        bool on = false;
        float value = 0.f;
        std::size_t first = 0, count = 0;
    };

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

    // Replays the stream into another sink (vertex by vertex; for tests and small scenes).
    void replay(PrimitiveSink& out) const;

    std::size_t vertex_count() const { return positions_.size() / 3; }
    const std::vector<float>& positions() const { return positions_; }   // x, y, z per vertex
    const std::vector<float>& normals() const { return normals_; }       // x, y, z per vertex
    const std::vector<std::uint8_t>& colors() const { return colors_; }  // r, g, b, 255 per vertex
    const std::vector<Command>& commands() const { return commands_; }

private:
    std::vector<float> positions_, normals_;
    std::vector<std::uint8_t> colors_;
    std::vector<Command> commands_;
    // GL's initial current normal and colour: a picture never depends on what was drawn
    // before it.
    float normal_[3] = {0.f, 0.f, 1.f};
    std::uint8_t color_[3] = {255, 255, 255};
    bool open_ = false;
};

}  // namespace lumenfold
