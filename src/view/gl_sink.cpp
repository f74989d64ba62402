/*
 * Turns the scene's primitive stream into immediate-mode OpenGL calls, one for one. The enum
 * mappings come first; the primitive one is also used when recorded geometry is drawn from arrays.
 * Sizes are scaled to device pixels on the way through, and the remaining state lives in the GL
 * context.
 */
#include "view/gl_sink.h"

#include <GL/gl.h>

namespace lumenfold {

GLenum gl_primitive(Primitive kind) {
    switch (kind) {
        case Primitive::points: return GL_POINTS;
        case Primitive::lines: return GL_LINES;
        case Primitive::line_strip: return GL_LINE_STRIP;
        case Primitive::line_loop: return GL_LINE_LOOP;
        case Primitive::triangles: return GL_TRIANGLES;
        case Primitive::quad_strip: return GL_QUAD_STRIP;
    }
    // Reached only by a value outside the enumeration.
    return GL_POINTS;
}

namespace {
GLenum gl_face(Face f) {
    switch (f) {
        case Face::front: return GL_FRONT;
        case Face::back: return GL_BACK;
        case Face::front_and_back: return GL_FRONT_AND_BACK;
    }
    return GL_FRONT_AND_BACK;
}
GLenum gl_mode(PolygonMode m) {
    switch (m) {
        case PolygonMode::point: return GL_POINT;
        case PolygonMode::line: return GL_LINE;
        case PolygonMode::fill: return GL_FILL;
    }
    return GL_FILL;
}
}  // namespace

void GlSink::begin(Primitive kind) { glBegin(gl_primitive(kind)); }
void GlSink::end() { glEnd(); }
// A vertex takes the normal and colour current at this call, so both must be sent before it.
void GlSink::vertex(float x, float y, float z) { glVertex3f(x, y, z); }
void GlSink::normal(float x, float y, float z) { glNormal3f(x, y, z); }
void GlSink::color(std::uint8_t r, std::uint8_t g, std::uint8_t b) { glColor3ub(r, g, b); }
// GL rejects this and the state changes below between glBegin and glEnd, so they belong outside a
// bracket.
void GlSink::polygon_mode(Face face, PolygonMode mode) { glPolygonMode(gl_face(face), gl_mode(mode)); }
void GlSink::lighting(bool on) {
    if (on) glEnable(GL_LIGHTING);
    else glDisable(GL_LIGHTING);
}
// A width of 1.5 at ratio 2 becomes 3 device pixels.
void GlSink::line_width(float pixels) { glLineWidth(pixels * ratio_); }
void GlSink::point_size(float pixels) { glPointSize(pixels * ratio_); }
// The scene's depths lie near the middle of [0, 1] (a box of depth 30 around a cube of 2),
// so the range 0 .. 0.999 brings them about 0.0005 (0.015 scene units) nearer.
void GlSink::depth_bias(bool on) { glDepthRange(0.0, on ? 0.999 : 1.0); }

}  // namespace lumenfold
