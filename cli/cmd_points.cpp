// make-points: our own sample clouds, deterministic for a seed.
#include "cli.h"
#include "outputs.h"
#include "model/point_file.h"
#include "model/sample_clouds.h"

#include <cstdio>

namespace lumenfold::cli {
namespace {
// Makes a cloud of a named shape and writes it as a point file. Shape, count and output path are
// checked before make_cloud runs; both output routes then read the one array it filled, and the
// count is reported once the write has returned.
int run(const std::vector<std::string>& words) {
    Args a(words, {"--out", "--count", "--seed"}, {});
    a.expect_positional(1);
    const std::string& shape = a.positional()[0];
    if (!is_cloud_shape(shape)) throw UsageError("unknown shape '" + shape + "'");
    int count = a.integer("--count", 40000);
    if (count < 0) throw UsageError("--count must not be negative");
    int seed = a.integer("--seed", 1);
    const std::string& out = a.value("--out");
    check_single_stdout_output({{"--out", out}});
    check_outputs({out});
    Vec3Array pts;
    // The seed passes through unsigned first, so a negative one is not sign-extended: with a
    // 32-bit int, -1 becomes 4294967295.
    make_cloud(shape, count, static_cast<std::uint64_t>(static_cast<unsigned>(seed)), pts);
    if (is_stdout(out)) {
        write_to_stdout(".pts", [&](const std::string& p) { write_point_file(p, pts.data, pts.count); });
        // Standard output carries the points here, so the message must go elsewhere.
        std::fprintf(message_stream(), "%d points written to standard output\n", pts.count);
        return 0;
    }
    OutputSet o;
    o.add(out, [&](const std::string& p) { write_point_file(p, pts.data, pts.count); });
    o.publish();
    std::printf("%d points written to %s\n", pts.count, out.c_str());
    return 0;
}
RegisterCommand reg("make-points",
                    "make-points SHAPE --out F.pts|- [--count N] [--seed S]   (SHAPE: dinosaur, sphere, torus)", run);
}  // namespace
}  // namespace lumenfold::cli
