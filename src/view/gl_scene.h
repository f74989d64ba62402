// The OpenGL half of the scene, shared by the window (GLView) and the offscreen renderer:
// the fixed GL state, the projection, display list 1 compiled from Scene::BuildScene
// through a GlSink, the lighting, and the render sequence. Plain OpenGL 1.1 calls; the
// caller makes the context current and swaps buffers.
#pragma once

#include "scene/scene.h"

namespace lumenfold {

// Enables lighting, light 0, the depth test and colour material (GL default tracking:
// front and back, ambient and diffuse), sets the clear colour from the scene's background
// colour and clears.
void gl_init_state(const Scene& scene);
// Projection: glOrtho(-1.5, 1.5, -1.5, 1.5, -15, 15), no aspect correction; viewport
// (0, 0, width, height) in device pixels.
void gl_set_projection(int width, int height);
// glDeleteLists(1, 1), glNewList(1, GL_COMPILE), the scene's BuildScene into a GlSink,
// glEndList. BuildScene resets the scene's pan and zoom.
void gl_build_scene(Scene& scene);
// Two-sided light model, light 0 (position, ambient, diffuse, specular) and the material
// for front and back (ambient, diffuse, specular, shininess, emission), in this order.
void gl_apply_lighting(const Scene& scene);
// Clear; modelview identity; translate by the pan, scale by the zoom; the lighting (so
// the light stays fixed while the picture turns); rotate by rot_x about x, then rot_y
// about y; replay list 1.
void gl_render_scene(const Scene& scene, float rot_x, float rot_y);

}  // namespace lumenfold
