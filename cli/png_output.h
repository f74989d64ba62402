// The picture options of sample, levelset2d and levelset3d: --png F [--size WxH]
// [--rot-x A] [--rot-y B] [--no-legend]. The scene the panel would show at the end of the same sequence
// is rendered offscreen (no display needed) while the outputs are still unwritten, and the
// file is written with them.
#pragma once

#include "cli.h"
#include "io/output_set.h"
#include "model/errors.h"
#include "render/png_writer.h"
#include "render/render_scene.h"

#include <set>
#include <string>
#include <vector>

namespace lumenfold::cli {

// The valued options of a command plus the four picture options.
inline std::set<std::string> with_png_options(std::set<std::string> valued) {
    valued.insert({"--png", "--size", "--rot-x", "--rot-y"});
    return valued;
}
// The flags of a command plus --no-legend (no axes triad, no colour legend).
inline std::set<std::string> with_png_flags(std::set<std::string> flags) {
    flags.insert("--no-legend");
    return flags;
}

struct PngRequest {
    bool wanted = false;
    std::string path;
    RenderOptions options;
    std::vector<std::uint8_t> rgb;

    // Reads and checks the options before anything is computed.
    explicit PngRequest(const Args& a) {
        wanted = a.has("--png");
        if (!wanted) {
            for (const char* o : {"--size", "--rot-x", "--rot-y", "--no-legend"})
                if (a.has(o)) throw UsageError(std::string(o) + " needs --png");
            return;
        }
        path = a.value("--png");
        if (!ends_with(path, ".png")) throw UsageError("--png: '" + path + "' must end in .png");
        if (a.has("--size")) {
            try {
                parse_picture_size(a.value("--size"), options.width, options.height);
            } catch (const ValueError& e) {
                throw UsageError(std::string("--size: ") + e.what());
            }
        }
        options.rot_x = a.number("--rot-x", 0.f);
        options.rot_y = a.number("--rot-y", 0.f);
        options.legend = !a.has("--no-legend");
    }
    // Renders the displayed signals (in order) with the default view flags.
    void render(const std::vector<SignalData*>& shown, bool equal_scale) {
        if (!wanted) return;
        ProgressStep step("rendering the picture");
        Scene scene;
        for (SignalData* s : shown) scene.AppendShown(s);
        scene.m_b_equal_scale = equal_scale;
        rgb = render_scene_rgb(scene, options);
    }
    // The picture joins the run's other outputs.
    void add_to(OutputSet& outputs) const {
        if (wanted)
            outputs.add(path, [this](const std::string& p) { write_png_rgb(p, options.width, options.height, rgb); });
    }
};

}  // namespace lumenfold::cli
