// Rendering a scene to a picture with no display: the same display list, lighting and
// render sequence as the view (view/gl_scene.h), in an offscreen context of the given
// size. The scene holds the displayed signals and the flags, as the panel would leave them.
#pragma once

#include "scene/scene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumenfold {

struct RenderOptions {
    int width = 800;
    int height = 800;
    float rot_x = 0;     // degrees about x, applied first
    float rot_y = 0;     // degrees about y
    bool legend = true;  // the axes triad and, where a colour map is in use, the colour legend
};

// The rendered picture as RGB bytes, top row first. Throws FileError when no offscreen
// context can be made, MeshError for a size outside 1 .. 16384.
std::vector<std::uint8_t> render_scene_rgb(Scene& scene, const RenderOptions& options);

// Renders and writes a PNG; throws FileError when the file cannot be written.
void render_scene_png(Scene& scene, const RenderOptions& options, const std::string& path);

// The same for a list of displayed signals with the default flags; equal_scale as the 3D
// panel sets it after loading its points.
void render_signals_png(const std::vector<SignalData*>& shown, bool equal_scale, const RenderOptions& options,
                        const std::string& path);

// "WxH" ("800x600"); throws MeshError naming the text when it is malformed or below 1.
void parse_picture_size(const std::string& text, int& width, int& height);

}  // namespace lumenfold
