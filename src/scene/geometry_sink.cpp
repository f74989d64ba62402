/*
 * Records a stream of drawing calls as vertex arrays plus an ordered command list, and can play it
 * back into another sink. Normal and colour are held as current values and copied into each
 * vertex, so a vertex is complete by itself. State changes become commands among the draws, which
 * keeps their order.
 */
#include "scene/geometry_sink.h"

namespace lumenfold {

// The draw command is stored with count 0, which end fills in. If 4 vertices exist, first is 4.
void GeometrySink::begin(Primitive kind) {
    Command c;
    c.kind = Command::Kind::draw;
    c.primitive = kind;
    c.first = vertex_count();
    commands_.push_back(c);
    open_ = true;
}

void GeometrySink::end() {
    if (!open_) return;
    // The open draw must still be the last command, so no state change may come between begin and
    // end. With first = 4 and 7 vertices now stored, count becomes 3.
    Command& c = commands_.back();
    c.count = vertex_count() - c.first;
    // An empty bracket draws nothing: it is dropped.
    if (c.count == 0) commands_.pop_back();
    open_ = false;
}

void GeometrySink::vertex(float x, float y, float z) {
    // Outside a bracket OpenGL ignores a vertex; so does the recording.
    if (!open_) return;
    // The three arrays grow together: vertex v starts at 3 * v in positions and normals and at 4 *
    // v in colours.
    positions_.insert(positions_.end(), {x, y, z});
    normals_.insert(normals_.end(), {normal_[0], normal_[1], normal_[2]});
    colors_.insert(colors_.end(), {color_[0], color_[1], color_[2], std::uint8_t{255}});
}

// Applies to the vertices that follow and stays in force across brackets until the next call.
void GeometrySink::normal(float x, float y, float z) {
    normal_[0] = x;
    normal_[1] = y;
    normal_[2] = z;
}

void GeometrySink::color(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    color_[0] = r;
    color_[1] = g;
    color_[2] = b;
}

void GeometrySink::polygon_mode(Face face, PolygonMode mode) {
    Command c;
    c.kind = Command::Kind::polygon_mode;
    c.face = face;
    c.mode = mode;
    commands_.push_back(c);
}

void GeometrySink::lighting(bool on) {
    Command c;
    c.kind = Command::Kind::lighting;
    c.on = on;
    commands_.push_back(c);
}

void GeometrySink::line_width(float pixels) {
    Command c;
    c.kind = Command::Kind::line_width;
    c.value = pixels;
    commands_.push_back(c);
}

void GeometrySink::point_size(float pixels) {
    Command c;
    c.kind = Command::Kind::point_size;
    c.value = pixels;
    commands_.push_back(c);
}

void GeometrySink::depth_bias(bool on) {
    Command c;
    c.kind = Command::Kind::depth_bias;
    c.on = on;
    commands_.push_back(c);
}

// The target must be a different sink, since recording into this one would grow commands_ during
// the loop.
void GeometrySink::replay(PrimitiveSink& out) const {
    for (const Command& c : commands_) {
        switch (c.kind) {
            case Command::Kind::draw:
                out.begin(c.primitive);
                for (std::size_t v = c.first; v < c.first + c.count; ++v) {
                    // Colour and normal go out before the vertex, because a sink attaches its
                    // current values when the vertex arrives.
                    out.color(colors_[4 * v], colors_[4 * v + 1], colors_[4 * v + 2]);
                    out.normal(normals_[3 * v], normals_[3 * v + 1], normals_[3 * v + 2]);
                    out.vertex(positions_[3 * v], positions_[3 * v + 1], positions_[3 * v + 2]);
                }
                out.end();
                break;
            case Command::Kind::polygon_mode: out.polygon_mode(c.face, c.mode); break;
            case Command::Kind::lighting: out.lighting(c.on); break;
            case Command::Kind::line_width: out.line_width(c.value); break;
            case Command::Kind::point_size: out.point_size(c.value); break;
            case Command::Kind::depth_bias: out.depth_bias(c.on); break;
        }
    }
}

}  // namespace lumenfold
