// The OpenGL half of the scene, shared by the window (GLView) and the offscreen renderer:
// the fixed GL state, the projection, display list 1 compiled from Scene::BuildScene
// through a GlSink, the lighting, and the render sequence. Plain OpenGL 1.1 calls; the
// caller makes the context current and swaps buffers.
#pragma once

#include "scene/geometry_sink.h"
#include "scene/scene.h"

namespace lumenfold {

// Enables lighting, light 0, the depth test and colour material (GL default tracking:
// front and back, ambient and diffuse), sets the clear colour from the scene's background
// colour and clears.
void gl_init_state(const Scene& scene);
// The half extents of the orthographic box of a width x height view: the shorter side
// spans [-1.5, 1.5] and the longer one keeps the view's proportions, so a unit in x is
// as many pixels as a unit in y and the cube [-1, 1]^3 fits the shorter side.
void projection_box(int width, int height, double& half_width, double& half_height);
// Projection: glOrtho(-half_width, half_width, -half_height, half_height, -15, 15);
// viewport (0, 0, width, height) in device pixels.
void gl_set_projection(int width, int height);
// glDeleteLists(1, 1), glNewList(1, GL_COMPILE), the scene's BuildScene into a GlSink,
// glEndList. BuildScene resets the scene's pan and zoom. `pixel_ratio` scales line
// widths and point sizes (device pixels per logical pixel).
void gl_build_scene(Scene& scene, float pixel_ratio = 1.0f);
// The triad and legend (Scene::DrawOverlay) over the rendered picture, in logical pixels
// of a width x height device-pixel viewport, without depth test; leaves the projection and
// modelview matrices as they were.
void gl_draw_overlay(const Scene& scene, int width, int height, float pixel_ratio, float rot_x, float rot_y);
// Two-sided light model, light 0 (position, ambient, diffuse, specular) and the material
// for front and back (ambient, diffuse, specular, shininess, emission), in this order.
void gl_apply_lighting(const Scene& scene);
// Clear; modelview identity; translate by the pan, scale by the zoom; the lighting (so
// the light stays fixed while the picture turns); rotate by rot_x about x, then rot_y
// about y; replay list 1.
void gl_render_scene(const Scene& scene, float rot_x, float rot_y);

// Draws a recorded picture with vertex arrays (GL 1.1 client arrays: nothing to compile,
// so the window's thread never waits for a large picture): every bracket one
// glDrawArrays, the state changes between them as the GL sink makes them.
void gl_draw_geometry(const GeometrySink& geometry, float pixel_ratio);
// gl_render_scene with a recorded picture in place of list 1 (none: the background only).
void gl_render_geometry(const Scene& scene, const GeometrySink* geometry, float rot_x, float rot_y, float pixel_ratio);

}  // namespace lumenfold
