/*
 * Draws a scene into an offscreen context and returns the pixels or saves them as a PNG, and
 * parses picture sizes given as text. The signal version fills a temporary scene and passes it
 * down the same path.
 */
#include "render/render_scene.h"

#include "model/errors.h"
#include "render/offscreen_gl.h"
#include "render/png_writer.h"
#include "view/gl_scene.h"

#include <GL/gl.h>
#include <cstdlib>

namespace lumenfold {

std::vector<std::uint8_t> render_scene_rgb(Scene& scene, const RenderOptions& o) {
    // Has to exist before the first gl_ call, as those draw into whatever context is current; it
    // is released on return.
    OffscreenGL gl(o.width, o.height);
    gl_init_state(scene);
    gl_set_projection(o.width, o.height);
    gl_build_scene(scene);
    gl_render_scene(scene, o.rot_x, o.rot_y);
    // Written into the caller's scene, where it remains after the call.
    scene.m_b_legend_show = o.legend;
    gl_draw_overlay(scene, o.width, o.height, 1.0f, o.rot_x, o.rot_y);
    std::vector<std::uint8_t> rgb = gl.read_rgb();
    glDeleteLists(1, 1);
    return rgb;
}

void render_scene_png(Scene& scene, const RenderOptions& o, const std::string& path) {
    std::vector<std::uint8_t> rgb = render_scene_rgb(scene, o);
    write_png_rgb(path, o.width, o.height, rgb);
}

void render_signals_png(const std::vector<SignalData*>& shown, bool equal_scale, const RenderOptions& o,
                        const std::string& path) {
    Scene scene;
    for (SignalData* s : shown) scene.AppendShown(s);
    scene.m_b_equal_scale = equal_scale;
    render_scene_png(scene, o, path);
}

void parse_picture_size(const std::string& text, int& width, int& height) {
    std::size_t x = text.find('x');
    auto bad = [&] {
        return ValueError("picture size '" + text + "' must be WxH with each from 1 to 16384 pixels, e.g. 800x600");
    };
    // Rejects "800", "x600" and "800x"; a second x fails the digit test below.
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) throw bad();
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != x && (text[i] < '0' || text[i] > '9')) throw bad();
    // At most five digits a side keeps atoi within int. The outputs are assigned only once
    // everything has passed.
    if (x > 5 || text.size() - x - 1 > 5) throw bad();
    int w = std::atoi(text.substr(0, x).c_str());
    int h = std::atoi(text.substr(x + 1).c_str());
    if (w < 1 || h < 1 || w > 16384 || h > 16384) throw bad();
    width = w;
    height = h;
}

}  // namespace lumenfold
