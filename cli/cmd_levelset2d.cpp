// distance2d and levelset2d: the InterpolationW panel's button sequence without a window.
// Load points, "Generate distance function" (distance and velocity -grad d), "Initialize
// level ftn", then N times "Evolve" and optionally a final "Reinitialize". Outputs are
// .npy or .vti, written only after every step has succeeded.
#include "cli.h"
#include "level_set_options.h"
#include "outputs.h"
#include "png_output.h"

#include "io/export.h"
#include "io/npy.h"
#include "levelset2d/interpolation_steps.h"
#include "levelset2d/point_sets.h"
#include "model/errors.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumenfold::cli {
namespace {

const char* const points_help = "--points: expected triangle, rectangle or an (N, 2) float32 .npy file";

std::unique_ptr<Pts2D> read_points(const std::string& path) {
    NpyArray a = read_npy(path);
    std::string shape;
    for (std::size_t k = 0; k < a.shape.size(); ++k) shape += (k ? ", " : "") + std::to_string(a.shape[k]);
    if (a.dtype != "<f4" || a.shape.size() != 2 || a.shape[1] != 2)
        throw FileError(path + ": expected an (N, 2) float32 array of points, got " + a.dtype + " of shape (" +
                        shape + ")");
    if (a.shape[0] > 2147483647 / 2) throw FileError(path + ": too many points (" + shape + ")");
    const int n = static_cast<int>(a.shape[0]);
    auto p = std::make_unique<Pts2D>();
    p->name = path.c_str();
    p->points.allocate(n);
    for (int k = 0; k < n; ++k) {
        float xy[2];
        std::memcpy(xy, a.bytes.data() + static_cast<std::size_t>(k) * 8, 8);
        if (!std::isfinite(xy[0]) || !std::isfinite(xy[1]))
            throw FileError(path + ": point " + std::to_string(k) + " has a coordinate that is not a finite number");
        Vec2 v;
        v.set(xy[0], xy[1]);
        p->points.push_back(v);
    }
    return p;
}

std::unique_ptr<Pts2D> load_point_set(const std::string& set) {
    if (set == "triangle") return load_points(0);
    if (set == "rectangle") return load_points(1);
    if (ends_with(set, ".npy")) return read_points(set);
    throw UsageError(std::string(points_help) + ", got '" + set + "'");
}

Mesh2D mesh_of(const Args& a) {
    const Axis x = a.axis("--x"), y = a.axis("--y");
    return Mesh2D(x.n, y.n, x.from, x.to, y.from, y.to, 0);
}

void check_output(const std::string& opt, const std::string& path) {
    if (!is_export_path(path)) throw UsageError(opt + ": the file must end in .npy or .vti, got '" + path + "'");
}

int run_distance(const std::vector<std::string>& words) {
    Args a(words, {"--points", "--x", "--y", "--out"}, {});
    a.expect_positional(0);
    const std::string out = a.value("--out");
    check_output("--out", out);
    const std::string set = a.value("--points");
    const Mesh2D mesh = mesh_of(a);
    check_outputs({out});
    std::unique_ptr<Pts2D> points = load_point_set(set);
    DistanceSignals s = generate_distance_function(*points, mesh);
    OutputSet o;
    o.add(out, [&](const std::string& p) { export_signal(p, *s.distance); });
    o.publish();
    return 0;
}

int run_levelset(const std::vector<std::string>& words) {
    Args a(words, with_png_options({"--points", "--x", "--y", "--evolve", "--cfl", "--distance", "--velocity", "--level"}),
           with_png_flags({"--reinit"}));
    a.expect_positional(0);
    const std::string level_path = a.value("--level");
    check_output("--level", level_path);
    const std::string distance_path = a.value_or("--distance", "");
    const std::string velocity_path = a.value_or("--velocity", "");
    if (a.has("--distance")) check_output("--distance", distance_path);
    if (a.has("--velocity")) check_output("--velocity", velocity_path);
    const int steps = a.integer("--evolve", 0);
    if (steps < 0) throw UsageError("--evolve: the number of steps must not be negative, got " + std::to_string(steps));
    const float cfl = cfl_option(a);
    const std::string set = a.value("--points");
    const Mesh2D mesh = mesh_of(a);
    PngRequest png(a);
    check_outputs({distance_path, velocity_path, level_path, png.path});

    std::unique_ptr<Pts2D> points = load_point_set(set);
    DistanceSignals s = generate_distance_function(*points, mesh);
    std::unique_ptr<Ftn2D> level = initialize_level_function(*s.distance);
    for (int k = 0; k < steps; ++k) evolve_step(*level, *s.velocity, cfl);
    if (a.has("--reinit")) reinitialize_step(*level);
    // The panel's view after the sequence: the points, the velocity field, the level function.
    png.render({points.get(), s.velocity.get(), level.get()}, false);

    OutputSet o;
    if (a.has("--distance")) o.add(distance_path, [&](const std::string& p) { export_signal(p, *s.distance); });
    if (a.has("--velocity")) o.add(velocity_path, [&](const std::string& p) { export_signal(p, *s.velocity); });
    o.add(level_path, [&](const std::string& p) { export_signal(p, *level); });
    png.add_to(o);
    o.publish();
    return 0;
}

RegisterCommand reg_distance("distance2d",
                             "distance2d --points SET --x FROM:TO:N --y FROM:TO:N --out F.npy|F.vti   "
                             "(SET: triangle, rectangle or an (N, 2) float32 .npy)",
                             run_distance);
RegisterCommand reg_levelset("levelset2d",
                             "levelset2d --points SET --x FROM:TO:N --y FROM:TO:N [--evolve N] [--cfl C] [--reinit] "
                             "[--distance F] [--velocity F] --level F [--png F.png [--size WxH] [--rot-x DEG] [--rot-y DEG] [--no-legend]]   "
                             "(outputs .npy or .vti; --cfl: Evolve's CFL number, default 0.9, 0 for the single step as first described)",
                             run_levelset);

}  // namespace
}  // namespace lumenfold::cli
