// distance3d and levelset3d: the Interpolation3DW panel's button sequence without a
// window. Load points, "Generate distance function", "Fast Tagging", then N times
// "Evolve" (under V = -grad d) and optionally a final "Reinitialize". levelset3d prints the
// panel's two timing lines. Outputs are written only after every step has succeeded.
#include "cli.h"

#include "io/export.h"
#include "levelset3d/interpolation3d_steps.h"
#include "model/errors.h"
#include "level_set_options.h"
#include "outputs.h"
#include "png_output.h"
#include "scene/surface_export.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumenfold::cli {
namespace {

Mesh3D mesh_of(const Args& a) { return mesh3d_from(mesh_fields(a, 3)); }

void check_values_path(const std::string& opt, const std::string& path) {
    if (!is_export_path(path) && !is_stdout(path))
        throw UsageError(opt + ": the file must end in .npy or .vti, got '" + path + "'");
}
void check_suffix(const std::string& opt, const std::string& path, const char* suffix) {
    if (!ends_with(path, suffix)) throw UsageError(opt + ": the file must end in " + suffix + ", got '" + path + "'");
}

// --out (.npy, .vti or - for stdout) and --tags (.npy), checked; tags stays empty when
// not given.
void band_outputs(const Args& a, std::string& out, std::string& tags) {
    out = a.value("--out");
    check_values_path("--out", out);
    tags = a.value_or("--tags", "");
    if (a.has("--tags")) check_suffix("--tags", tags, ".npy");
}

int run_distance(const std::vector<std::string>& words) {
    Args a(words, {"--points", "--x", "--y", "--z", "--out", "--tags"}, {"--vti-raw"});
    configure_vti(a);
    a.expect_positional(0);
    std::string out, tags;
    band_outputs(a, out, tags);
    const std::string points = a.value("--points");
    const Mesh3D mesh = mesh_of(a);
    std::vector<std::pair<std::string, std::string>> named{{"--out", out}};
    if (a.has("--tags")) named.emplace_back("--tags", tags);
    check_single_stdout_output(named);
    check_outputs({out, tags});

    // What the steps make is kept here until the outputs are written, as the signal
    // registry keeps it in the window.
    Interpolation3DSteps steps;
    steps.set_context(work_context());
    const std::unique_ptr<Pts3D> cloud = steps.load_points(points).made;
    const std::unique_ptr<Ftn3DLocal> distance =
        noted_step("distance", [&] { return steps.generate_distance_function(mesh); });
    const Ftn3DLocal* d = distance.get();
    if (is_stdout(out)) {
        write_to_stdout(".npy", [&](const std::string& p) { export_signal(p, *d); });
        return 0;
    }

    OutputSet o;
    o.add(out, [&](const std::string& p) {
        // A .vti holds the distance and its tags; an .npy the distance.
        if (is_vti_path(p)) export_vti(p, {{"distance", d}, {"tags", d, true}});
        else export_signal(p, *d);
    });
    if (a.has("--tags")) o.add(tags, [&](const std::string& p) { export_tags(p, *d); });
    o.publish();
    return 0;
}

int run_levelset(const std::vector<std::string>& words) {
    Args a(words,
           with_png_options({"--points", "--x", "--y", "--z", "--evolve", "--cfl", "--flow", "--barrier", "--out",
                             "--tags", "--surface"}),
           with_png_flags({"--reinit", "--vti-raw"}));
    configure_vti(a);
    a.expect_positional(0);
    std::string out, tags;
    band_outputs(a, out, tags);
    const std::string surface = a.value_or("--surface", "");
    if (a.has("--surface")) check_suffix("--surface", surface, ".ply");
    const int steps = a.integer("--evolve", 0);
    if (steps < 0) throw UsageError("--evolve: the number of steps must not be negative, got " + std::to_string(steps));
    const float cfl = cfl_option(a);
    const bool smooth = smooth_flow_option(a, cfl);
    const float barrier = barrier_option(a);
    const std::string points = a.value("--points");
    const Mesh3D mesh = mesh_of(a);
    PngRequest png(a);
    std::vector<std::pair<std::string, std::string>> named{{"--out", out}};
    if (a.has("--tags")) named.emplace_back("--tags", tags);
    if (a.has("--surface")) named.emplace_back("--surface", surface);
    if (png.wanted) named.emplace_back("--png", png.path);
    check_single_stdout_output(named);
    check_outputs({out, tags, surface, png.path});
    // The timing lines go to stderr when the output takes stdout.
    std::FILE* messages = message_stream();

    // What the steps make is kept here until the outputs are written, as the signal
    // registry keeps it in the window.
    Interpolation3DSteps sequence;
    sequence.set_context(work_context());
    sequence.cfl = cfl;
    sequence.barrier = barrier;
    sequence.smooth = smooth;
    const std::unique_ptr<Pts3D> cloud = sequence.load_points(points).made;
    StepResult<std::unique_ptr<Ftn3DLocal>> distance;
    {
        ProgressStep step("distance");
        distance = sequence.generate_distance_function(mesh);
    }
    std::fprintf(messages, "%s\n", format_timing(dist_timing_format, distance.timing.milliseconds).c_str());
    if (!distance.note.empty()) std::fprintf(stderr, "%s\n", distance.note.c_str());
    StepResult<std::unique_ptr<Ftn3DLocal>> tagged;
    {
        ProgressStep step("fast tagging");
        tagged = sequence.fast_tagging();
    }
    std::fprintf(messages, "%s\n", format_timing(tagging_timing_format, tagged.timing.milliseconds).c_str());
    const TagSummary& tags_found = sequence.tagging_summary();
    std::fprintf(messages, "inside band nodes : %lld\noutside band nodes : %lld\n",
                 static_cast<long long>(tags_found.inside), static_cast<long long>(tags_found.outside));
    std::fflush(messages);
    if (!tagged.note.empty()) std::fprintf(stderr, "%s\n", tagged.note.c_str());
    Ftn3DLocal* s = tagged.made.get();
    if (steps > 0) {
        ProgressStep step(std::string(smooth ? "smooth flow, " : "evolve, ") + std::to_string(steps) + " steps");
        sequence.evolve(steps);
    }
    if (a.has("--reinit")) {
        ProgressStep step("reinitialising");
        sequence.reinitialize();
    }
    // The panel's view after the sequence: the cloud and the signed function, one scale.
    png.render({cloud.get(), s}, true);
    if (is_stdout(out)) {
        write_to_stdout(".npy", [&](const std::string& p) { export_signal(p, *s); });
        return 0;
    }

    OutputSet o;
    o.add(out, [&](const std::string& p) {
        // A .vti holds the run's every array; an .npy the signed function.
        if (!is_vti_path(p)) return export_signal(p, *s);
        std::vector<VtiSignal> arrays{{"phi", s}, {"tags", s, true}, {"distance", distance.made.get()}};
        if (sequence.velocity()) arrays.push_back({"velocity", sequence.velocity()});
        export_vti(p, arrays);
    });
    if (a.has("--tags")) o.add(tags, [&](const std::string& p) { export_tags(p, *s); });
    if (a.has("--surface")) o.add(surface, [&](const std::string& p) { write_band_isosurface_ply(p, *s); });
    png.add_to(o);
    o.publish();
    return 0;
}

RegisterCommand reg_distance(
    "distance3d",
    "distance3d --points F --x FROM:TO:N --y FROM:TO:N --z FROM:TO:N --out F.npy|F.vti|- "
    "[--tags F.npy] [--vti-raw]   (narrow-band distance and its marching tags; a .vti holds both)",
    run_distance);
RegisterCommand reg_levelset(
    "levelset3d",
    "levelset3d --points F --x FROM:TO:N --y FROM:TO:N --z FROM:TO:N [--evolve N] "
    "[--cfl C] [--flow convection|smooth] [--barrier K|auto] [--reinit] --out F.npy|F.vti|- [--vti-raw] [--tags F.npy] "
    "[--surface F.ply] [--png F.png [--size WxH] "
    "[--rot-x DEG] [--rot-y DEG] [--no-legend]]   (distance, fast "
    "tagging, N evolve steps, optional final reinitialisation; prints the two timing lines and the "
    "inside and outside band node counts; --cfl: Evolve's CFL number, default 0.9, 0 for the "
    "single step as first described; --flow: Evolve's flow, convection (default) or smooth (the "
    "distance-weighted smoothing flow, which holds the surface across holes in the samples); --barrier: Fast Tagging's "
    "barrier in spacings, default auto "
    "(closes gaps when the flood finds no inside), 1 for the flood as first described)",
    run_levelset);

}  // namespace
}  // namespace lumenfold::cli
