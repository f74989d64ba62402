// sample EXPR: "Generate Data" without a window. The kind of function follows the text
// (y/Y makes it 2D, z/Z 3D), the values come from the batched sampler, and --surface
// writes a 3D function's zero isosurface as the view draws it. Nothing is written unless
// every step succeeds.
#include "cli.h"

#include "expr/expression.h"
#include "expr/generate.h"
#include "io/export.h"
#include "outputs.h"
#include "png_output.h"
#include "scene/surface_export.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace lumenfold::cli {
namespace {

// Everything that can be refused from the command line alone is checked first: option syntax, file
// endings, the function's kind against the mesh options, then the output paths. Parsing, sampling
// and rendering follow, and files are written last, so a late failure leaves no half-finished set
// of outputs.
int run(const std::vector<std::string>& words) {
    Args a(words, with_png_options({"--x", "--y", "--z", "--out", "--surface"}), with_png_flags({"--vti-raw"}));
    configure_vti(a);
    a.expect_positional(1);
    const std::string& text = a.positional()[0];
    const std::string& out = a.value("--out");
    if (!is_export_path(out) && !is_stdout(out)) throw UsageError("--out: '" + out + "' must end in .npy or .vti");
    std::string surface = a.value_or("--surface", "");
    // Tests whether the option was given, not whether its value is non-empty, so an explicitly
    // empty --surface value is refused here instead of passing for an absent option.
    if (a.has("--surface") && !ends_with(surface, ".ply"))
        throw UsageError("--surface: '" + surface + "' must end in .ply");

    const FunctionKind kind = function_kind(text.c_str());
    const bool uses_y = kind != FunctionKind::Ftn1D, uses_z = kind == FunctionKind::Ftn3D;
    // The kind's numeric value plus one is what mesh_fields receives, so this call depends on how
    // the FunctionKind enumerators are numbered.
    const MeshFields f = mesh_fields(a, static_cast<int>(kind) + 1);
    const char* dims = uses_z ? "3D" : (uses_y ? "2D" : "1D");
    // An unneeded axis is only a note, and it goes to stderr so that an array written to standard
    // output stays whole.
    if (!uses_y && a.has("--y"))
        std::fprintf(stderr, "note: the text has no y, so --y is ignored (a %s function)\n", dims);
    if (!uses_z && a.has("--z"))
        std::fprintf(stderr, "note: the text has no z, so --z is ignored (a %s function)\n", dims);
    if (a.has("--surface") && !uses_z)
        throw std::runtime_error(std::string("--surface needs a 3D function, but the text has no z (a ") + dims +
                                 " function)");

    PngRequest png(a);
    // Each path is paired with its option's name. The list holds only options that were given,
    // while check_outputs below takes all three paths and skips the empty ones.
    std::vector<std::pair<std::string, std::string>> named{{"--out", out}};
    if (a.has("--surface")) named.emplace_back("--surface", surface);
    if (png.wanted) named.emplace_back("--png", png.path);
    check_single_stdout_output(named);
    check_outputs({out, surface, png.path});

    Expression e;
    e.parse_or_throw(text.c_str());
    std::unique_ptr<SignalData> signal;
    {
        ProgressStep step("sampling");
        // signal owns the sampled function until run returns. The writers queued further down keep
        // plain pointers into it, so it has to outlive outputs.publish().
        signal = generate_function(e, text.c_str(), f, work_context()).made;
    }
    // As after "OpenGL View": the function alone.
    png.render({signal.get()}, false);
    // In a .vti the array is named after the expression (when that is short enough).
    const std::string name = text.size() <= 200 ? text : std::string("values");
    if (is_stdout(out)) {
        write_to_stdout(".npy", [&](const std::string& p) {
            if (auto* f3 = dynamic_cast<Ftn3D*>(signal.get())) export_signal(p, *f3);
            else if (auto* f2 = dynamic_cast<Ftn2D*>(signal.get())) export_signal(p, *f2);
            else export_signal(p, dynamic_cast<Ftn1D&>(*signal));
        });
        return 0;
    }

    OutputSet outputs;
    if (auto* f3 = dynamic_cast<Ftn3D*>(signal.get())) {
        // f3 is captured by value because it goes out of scope with this if block, before
        // publish() is called. name is captured by reference, which works because it lives to the
        // end of run.
        if (!surface.empty()) outputs.add(surface, [f3](const std::string& p) { write_zero_isosurface_ply(p, *f3); });
        outputs.add(out, [f3, &name](const std::string& p) { export_signal(p, *f3, name); });
    } else if (auto* f2 = dynamic_cast<Ftn2D*>(signal.get())) {
        outputs.add(out, [f2, &name](const std::string& p) { export_signal(p, *f2, name); });
    } else {
        // The cast is to a reference, so a signal that is none of the three kinds throws
        // std::bad_cast instead of giving a null pointer to dereference.
        outputs.add(out, [&](const std::string& p) { export_signal(p, dynamic_cast<Ftn1D&>(*signal), name); });
    }
    png.add_to(outputs);
    outputs.publish();
    return 0;
}

// Constructed at program start with run as its handler. run is local to this file's unnamed
// namespace, so this object is how the rest of the program reaches it.
RegisterCommand reg("sample",
                    "sample EXPR --x FROM:TO:N [--y FROM:TO:N] [--z FROM:TO:N] --out F.npy|F.vti|- [--surface F.ply] "
                    "[--vti-raw] [--png F.png [--size WxH] [--rot-x DEG] [--rot-y DEG] [--no-legend]]   "
                    "(samples the formula as Generate Data does; --surface: a 3D function's zero isosurface)",
                    run);
}  // namespace
}  // namespace lumenfold::cli
