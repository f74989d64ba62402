/*
 * Drives fixed-function OpenGL for a Scene. The enabled states and the projection are set up
 * ahead, and they stay in force from picture to picture. Each picture then clears the buffers,
 * loads pan, zoom, light and rotation into the modelview matrix, and either replays display list 1
 * or draws recorded geometry from client arrays. The overlay goes on afterwards under matrices of
 * its own. Both ways of drawing translate primitives and state changes through the GL sink, and
 * everything but the box arithmetic needs a current context.
 */
#include "view/gl_scene.h"

#include "view/gl_sink.h"

#include <GL/gl.h>
#include <algorithm>

namespace lumenfold {

void gl_init_state(const Scene& scene) {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_COLOR_MATERIAL);
    // Filled surfaces sit a little behind the lines and points drawn on them (zero lines,
    // point sets), so those are never lost to depth fighting; equal depths pass.
    glEnable(GL_POLYGON_OFFSET_FILL);
    // The offset is 3 times the polygon's depth slope plus 4 of the smallest depth steps, so
    // surfaces seen edge-on are pushed back further than those facing the viewer.
    glPolygonOffset(3.0f, 4.0f);
    glDepthFunc(GL_LEQUAL);
    float c[4];
    scene.clear_color(c);
    // glClear fills with the clear colour current at the call, so the colour has to be set first.
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void projection_box(int width, int height, double& half_w, double& half_h) {
    half_w = half_h = 1.5;
    if (width <= 0 || height <= 0) return;
    // The shorter side spans [-1.5, 1.5]; the longer one as much more as the view is long.
    if (width >= height) half_w = 1.5 * width / height;
    else half_h = 1.5 * height / width;
}

void gl_set_projection(int width, int height) {
    double hw, hh;
    projection_box(width, height, hw, hh);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-hw, hw, -hh, hh, -15, 15);
    glViewport(0, 0, width, height);
}

void gl_draw_overlay(const Scene& scene, int width, int height, float pixel_ratio, float rot_x, float rot_y) {
    if (!scene.m_b_legend_show || width <= 0 || height <= 0) return;
    // Written as a negation so that NaN also falls back to 1.
    if (!(pixel_ratio > 0)) pixel_ratio = 1.0f;
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit is one logical pixel: 1600 device pixels at ratio 2 give a width of 800.
    const double w = static_cast<float>(width) / pixel_ratio, h = static_cast<float>(height) / pixel_ratio;
    glOrtho(0, w, 0, h, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    GlSink sink(pixel_ratio);
    scene.DrawOverlay(sink, static_cast<float>(w), static_cast<float>(h), rot_x, rot_y);
    glEnable(GL_DEPTH_TEST);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void gl_build_scene(Scene& scene, float pixel_ratio) {
    GlSink sink(pixel_ratio);
    // Deleting a list that does not exist is silently ignored, so the first build needs no special
    // case.
    glDeleteLists(1, 1);
    glNewList(1, GL_COMPILE);
    scene.BuildScene(sink);
    glEndList();
}

void gl_apply_lighting(const Scene& scene) {
    LightingValues l = scene.lighting();
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    // GL transforms the position by the modelview matrix current at this call, so moving the call
    // changes where the light stands.
    glLightfv(GL_LIGHT0, GL_POSITION, l.light_position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, l.light_ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, l.light_diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, l.light_specular);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, l.mat_ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, l.mat_diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, l.mat_specular);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, l.mat_shininess);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, l.mat_emission);
}

namespace {
// Each GL call multiplies on the right, so a vertex meets them in reverse: turned about y, then x,
// then scaled, then moved. The pan is therefore not magnified by the zoom.
void set_modelview(const Scene& scene, float rot_x, float rot_y) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(scene.m_f_trans.x, scene.m_f_trans.y, scene.m_f_trans.z);
    glScalef(scene.m_f_scale.x, scene.m_f_scale.y, scene.m_f_scale.z);
    gl_apply_lighting(scene);
    glRotatef(rot_x, 1, 0, 0);
    glRotatef(rot_y, 0, 1, 0);
}
}  // namespace

void gl_draw_geometry(const GeometrySink& g, float pixel_ratio) {
    if (g.commands().empty()) return;
    GlSink state(pixel_ratio);
    using Kind = GeometrySink::Command::Kind;
    if (g.vertex_count() > 0) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        // The arrays are borrowed, not copied: the geometry must stay unchanged until the last
        // draw below.
        glVertexPointer(3, GL_FLOAT, 0, g.positions().data());
        glNormalPointer(GL_FLOAT, 0, g.normals().data());
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, g.colors().data());
    }
    // glDrawArrays takes an int count: a longer bracket goes in pieces of a multiple of
    // 2 and 3 vertices (whole lines and triangles); a strip goes on from the piece's last
    // vertex (line strip) or pair (quad strip).
    constexpr std::size_t kPiece = std::size_t{3} << 28;
    for (const GeometrySink::Command& c : g.commands()) {
        switch (c.kind) {
            case Kind::draw:
                for (std::size_t first = c.first, left = c.count; left > 0;) {
                    const std::size_t n = std::min(left, kPiece);
                    glDrawArrays(gl_primitive(c.primitive), static_cast<GLint>(first), static_cast<GLsizei>(n));
                    // Leaving here matters for strips: taking the overlap off the last piece would
                    // leave 1 or 2 vertices over and the loop would never end. A line strip of
                    // kPiece + 10 vertices draws kPiece, steps back to vertex kPiece - 1 of the
                    // bracket, then draws the remaining 11.
                    if (n == left) break;
                    const std::size_t overlap = c.primitive == Primitive::quad_strip   ? 2
                                                : c.primitive == Primitive::line_strip ? 1
                                                                                       : 0;
                    first += n - overlap;
                    left -= n - overlap;
                }
                break;
            case Kind::polygon_mode: state.polygon_mode(c.face, c.mode); break;
            case Kind::lighting: state.lighting(c.on); break;
            case Kind::line_width: state.line_width(c.value); break;
            case Kind::point_size: state.point_size(c.value); break;
            case Kind::depth_bias: state.depth_bias(c.on); break;
        }
    }
    if (g.vertex_count() > 0) {
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
    }
    // The arrays leave the current colour and normal undefined; what follows sets its own.
    glColor3ub(255, 255, 255);
    glNormal3f(0.f, 0.f, 1.f);
}

void gl_render_geometry(const Scene& scene, const GeometrySink* geometry, float rot_x, float rot_y, float pixel_ratio) {
    set_modelview(scene, rot_x, rot_y);
    if (geometry) gl_draw_geometry(*geometry, pixel_ratio);
}

void gl_render_scene(const Scene& scene, float rot_x, float rot_y) {
    set_modelview(scene, rot_x, rot_y);
    // The rotation is applied outside the list, so turning the picture needs no rebuild.
    glCallList(1);
}

}  // namespace lumenfold
