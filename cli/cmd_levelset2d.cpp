// distance2d and levelset2d: the InterpolationW panel's button sequence without a window.
// Load points, "Generate distance function" (distance and velocity -grad d), "Initialize
// level ftn", then N times "Evolve" and optionally a final "Reinitialize". Outputs are
// .npy or .vti, written only after every step has succeeded.
#include "cli.h"
#include "level_set_options.h"
#include "outputs.h"
#include "png_output.h"

#include "io/export.h"
#include "levelset2d/interpolation_steps.h"
#include "levelset2d/point_sets.h"
#include "model/errors.h"
#include "model/point_cloud.h"

#include <unistd.h>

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

// Both commands share one path: parse and check the options, build the mesh, vet the output paths,
// then load the points and generate the distance and velocity signals. distance2d exports at that
// stage; levelset2d derives a level function from the distance, moves it in place and exports
// that. What a command makes is owned by its local variables, and the output writers borrow it
// through reference captures, so writing has to finish before the function returns. Output to
// stdout takes an early return; files are gathered in an OutputSet and published together.
const char* const points_help =
    "--points: expected triangle, rectangle or a file of 2D points (.pts, .npy, XYZ/CSV text or PLY)";

// A cloud in any format read here; a 3D cloud only through --columns (two of x, y, z).
std::unique_ptr<Pts2D> read_points(const std::string& path, const std::string& columns) {
    const PointCloud cloud = read_point_cloud(path);
    const std::vector<float> xy = select_point_columns(cloud, 2, columns, path);
    auto p = std::make_unique<Pts2D>();
    p->name = path.c_str();
    const int n = cloud.count();
    p->points.allocate(n);
    for (int k = 0; k < n; ++k) {
        Vec2 v;
        // xy is a flat run of pairs: point k sits at 2k and 2k+1, so point 3 reads entries 6 and
        // 7. The cast comes before the multiplication so that the index is computed in size_t, not
        // in int.
        v.set(xy[2 * static_cast<std::size_t>(k)], xy[2 * static_cast<std::size_t>(k) + 1]);
        p->points.push_back(v);
    }
    return p;
}

// The two built-in names are tested first, so a file called triangle can only be reached as
// ./triangle. Any other word without a dot or slash must name an existing file: squares is refused
// here when there is none, while squares.pts goes on to read_points.
std::unique_ptr<Pts2D> load_point_set(const Args& a) {
    const std::string set = a.value("--points");
    const std::string columns = a.value_or("--columns", "");
    if (set == "triangle" || set == "rectangle") {
        if (a.has("--columns")) throw UsageError("--columns applies to a file of points, not to " + set);
        return load_points(set == "triangle" ? 0 : 1).made;
    }
    // A bare word that names no file is a mistyped set name rather than a missing file.
    if (set.empty() || (set.find_first_of("./") == std::string::npos && access(set.c_str(), F_OK) != 0))
        throw UsageError(std::string(points_help) + ", got '" + set + "'");
    if (a.has("--columns")) {
        // The length test runs first, which makes the indexing valid. x,y and y,x pass; x,x fails
        // on equal letters and xy on length. strchr also finds the terminating zero of its string,
        // hence the final tests that neither letter is a zero character.
        const bool ok = columns.size() == 3 && columns[1] == ',' && columns[0] != columns[2] &&
                        std::strchr("xyz", columns[0]) && std::strchr("xyz", columns[2]) && columns[0] && columns[2];
        if (!ok) throw UsageError("--columns: expected two of x, y, z, e.g. x,y, got '" + columns + "'");
    }
    return read_points(set, columns);
}

Mesh2D mesh_of(const Args& a) { return mesh2d_from(mesh_fields(a, 2)); }

// Lets - through although it has no extension; whether stdout may be used is settled later by
// check_single_stdout_output.
void check_output(const std::string& opt, const std::string& path) {
    if (!is_export_path(path) && !is_stdout(path))
        throw UsageError(opt + ": the file must end in .npy or .vti, got '" + path + "'");
}

int run_distance(const std::vector<std::string>& words) {
    Args a(words, {"--points", "--columns", "--x", "--y", "--out"}, {"--vti-raw"});
    configure_vti(a);
    a.expect_positional(0);
    const std::string out = a.value("--out");
    check_output("--out", out);
    // Called only for its UsageError, so that a missing --points is reported before the mesh is
    // built; load_point_set reads the value again.
    a.value("--points");
    const Mesh2D mesh = mesh_of(a);
    check_single_stdout_output({{"--out", out}});
    check_outputs({out});
    std::unique_ptr<Pts2D> points = load_point_set(a);
    const DistanceSignals s =
        noted_step("distance", [&] { return generate_distance_function(*points, mesh, work_context()); });
    if (is_stdout(out)) {
        // The path - names no format, so the stream is always .npy and carries the distance alone;
        // the velocity needs a .vti file.
        write_to_stdout(".npy", [&](const std::string& p) { export_signal(p, *s.distance); });
        return 0;
    }
    OutputSet o;
    o.add(out, [&](const std::string& p) {
        // A .vti holds the run's every array; an .npy the distance.
        if (is_vti_path(p)) export_vti(p, {{"distance", s.distance.get()}, {"velocity", s.velocity.get()}});
        else export_signal(p, *s.distance);
    });
    o.publish();
    return 0;
}

int run_levelset(const std::vector<std::string>& words) {
    Args a(words,
           with_png_options({"--points", "--columns", "--x", "--y", "--evolve", "--cfl", "--flow", "--distance",
                             "--velocity", "--level"}),
           with_png_flags({"--reinit", "--vti-raw"}));
    configure_vti(a);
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
    const bool smooth = smooth_flow_option(a, cfl);
    a.value("--points");
    const Mesh2D mesh = mesh_of(a);
    PngRequest png(a);
    // --level is required and so always listed, which means - for --distance or --velocity is
    // refused below even though check_output let it through. With --level - any second entry is
    // refused, so the early return for stdout drops no requested file.
    std::vector<std::pair<std::string, std::string>> named{{"--level", level_path}};
    if (a.has("--distance")) named.emplace_back("--distance", distance_path);
    if (a.has("--velocity")) named.emplace_back("--velocity", velocity_path);
    if (png.wanted) named.emplace_back("--png", png.path);
    check_single_stdout_output(named);
    check_outputs({distance_path, velocity_path, level_path, png.path});

    std::unique_ptr<Pts2D> points = load_point_set(a);
    const DistanceSignals s =
        noted_step("distance", [&] { return generate_distance_function(*points, mesh, work_context()); });
    std::unique_ptr<Ftn2D> level = initialize_level_function(*s.distance, work_context()).made;
    if (steps > 0) {
        ProgressStep step("evolve");
        // Each step updates level in place from the result of the one before, while velocity and
        // distance are not regenerated. Progress is reported before the step: with 4 steps, 0 of 4
        // up to 3 of 4.
        for (int k = 0; k < steps; ++k) {
            step.part(k, steps);
            if (smooth) smooth_evolve_step(*level, *s.velocity, *s.distance, cfl, work_context());
            else evolve_step(*level, *s.velocity, cfl, work_context());
        }
    }
    // Independent of --evolve: with 0 steps it acts on the freshly initialised function.
    if (a.has("--reinit")) {
        ProgressStep step("reinitialising");
        reinitialize_step(*level, work_context());
    }
    // The panel's view after the sequence: the points, the velocity field, the level function.
    png.render({points.get(), s.velocity.get(), level.get()}, false);
    if (is_stdout(level_path)) {
        write_to_stdout(".npy", [&](const std::string& p) { export_signal(p, *level); });
        return 0;
    }

    OutputSet o;
    // Unlike --level, these two files get a single array whichever extension they have.
    if (a.has("--distance")) o.add(distance_path, [&](const std::string& p) { export_signal(p, *s.distance); });
    if (a.has("--velocity")) o.add(velocity_path, [&](const std::string& p) { export_signal(p, *s.velocity); });
    o.add(level_path, [&](const std::string& p) {
        // A .vti holds the run's every array; an .npy the level function.
        if (is_vti_path(p))
            export_vti(p, {{"phi", level.get()}, {"distance", s.distance.get()}, {"velocity", s.velocity.get()}});
        else export_signal(p, *level);
    });
    png.add_to(o);
    o.publish();
    return 0;
}

// The constructor runs during static initialisation. The unnamed namespace keeps run_distance and
// reg_distance apart from the same names in cmd_levelset3d.cpp.
RegisterCommand reg_distance(
    "distance2d",
    "distance2d --points SET [--columns x,y] --x FROM:TO:N --y FROM:TO:N --out F.npy|F.vti|- [--vti-raw]   "
    "(SET: triangle, rectangle or a point file: .pts, .npy, XYZ/CSV or PLY; "
    "--columns picks two columns of a 3D file)",
    run_distance);
RegisterCommand reg_levelset(
    "levelset2d",
    "levelset2d --points SET [--columns x,y] --x FROM:TO:N --y FROM:TO:N [--evolve N] [--cfl C] [--flow "
    "convection|smooth] [--reinit] "
    "[--distance F] [--velocity F] --level F [--vti-raw] [--png F.png [--size WxH] [--rot-x DEG] [--rot-y DEG] "
    "[--no-legend]]   "
    "(outputs .npy or .vti; --level F.vti holds phi, distance and velocity; - is stdout; --cfl: Evolve's CFL number, "
    "default 0.9, 0 for the single step as first described; "
    "--flow: Evolve's flow, convection (default) or smooth, the distance-weighted smoothing flow)",
    run_levelset);

}  // namespace
}  // namespace lumenfold::cli
