// Every long step under an interrupter, in one table: the 2D distance, the 2D flood and
// reinitialisation, both Evolves, the 3D band distance, fast tagging, the 3D
// reinitialisation, the sampler, and the diagnostics that follow the 3D distance and
// tagging (holes between the samples, their spacing). One that never stops is asked as
// the step goes and changes no bit on any thread count; one that stops at its k-th
// question makes the step throw Cancelled, with the step's read-only inputs as they were.
// The isosurface extractions take the interrupter through the scene, the mesh export as
// an argument.
#include "expr/sampler.h"
#include "levelset2d/distance2d.h"
#include "levelset2d/interpolation_steps.h"
#include "levelset2d/level_function.h"
#include "levelset2d/point_sets.h"
#include "levelset2d/reinitialize.h"
#include "levelset3d/cloud_spacing.h"
#include "levelset3d/evolve3d.h"
#include "levelset3d/fast_tagger3d.h"
#include "levelset3d/local_distance3d.h"
#include "levelset3d/reinitialize3d.h"
#include "levelset3d/sampling_holes.h"
#include "scene/scene.h"
#include "scene/surface_export.h"
#include "scene/triangle_sink.h"

#include "fixtures3d.h"
#include "model/errors.h"
#include "model/work_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumenfold {
namespace {

using Bytes = std::vector<unsigned char>;

// Copies the raw bytes of count elements (not count bytes): three floats add 12 bytes. Comparing
// bytes is stricter than comparing floats, since 0 and -0 differ, while a NaN equals the same NaN.
template <class T>
void append(Bytes& out, const T* p, std::size_t count) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    out.insert(out.end(), b, b + count * sizeof(T));
}
Bytes bytes_of(const Ftn2D& f) {
    Bytes b;
    append(b, f.values.data, static_cast<std::size_t>(f.values.cell_count()));
    return b;
}
// Values only, for any function type whose values have data and cell_count(). The 3D sampling row
// uses it directly, and the band overload below adds the tags.
template <class F>
Bytes bytes_of3(const F& f) {
    Bytes b;
    append(b, f.values.data, f.values.cell_count());
    return b;
}
// The tags follow the values, so a node whose tag changed while its distance stayed the same still
// makes two runs differ.
Bytes bytes_of(const Ftn3DLocal& f) {
    Bytes b = bytes_of3(f);
    append(b, f.tags.data, f.tags.cell_count());
    return b;
}

// What one step leaves: its outputs, and its read-only inputs before and after the call
// (taken also when the step throws).
struct Result {
    Bytes outputs, inputs_before, inputs_after;
};

// Inputs made once (serially) and copied into every run.
struct Inputs {
    Mesh2D mesh2{401, 389, -1.1f, 1.05f, -1.0f, 1.1f, 0};
    std::unique_ptr<Pts2D> triangle = make_point_set(0);
    std::unique_ptr<Ftn2D> distance2, level2;
    std::unique_ptr<Vf2D> velocity2;
    Mesh3D mesh3{71, 66, 61, -1, 1, -1, 1, -1, 1, 0};
    Vec3Array cloud;
    Ftn3DLocal distance3, signed3;
    Vf3D velocity3;

    // The order matters, as each result feeds the next: the triangle gives distance2 and
    // velocity2, and distance2 gives level2; the cloud gives distance3, from which signed3 and
    // velocity3 come. The meshes are ready by then, because member initialisers run before this
    // body.
    Inputs() {
        const WorkContext& one = serial_context();
        DistanceSignals s = std::move(generate_distance_function(*triangle, mesh2, one).made);
        distance2 = std::move(s.distance);
        velocity2 = std::move(s.velocity);
        level2 = std::move(initialize_level_function(*distance2, one).made);
        test3d::set_points(cloud, test3d::sphere_cloud(3000, 0.6f, {0.03f, -0.05f, 0.02f}));
        compute_local_distance(cloud, mesh3, distance3, one);
        fast_tag(distance3, signed3, 0.0f, one);
        make_velocity(distance3, velocity3);
    }
};
// Built on the first call and then shared by every row of both tests. A step that wrote to one of
// these would spoil the runs after it, so rows that need a function to change work on their own
// copy.
const Inputs& inputs() {
    static const Inputs in;
    return in;
}

Bytes bytes_of_points(const Pts2D& p) {
    Bytes b;
    append(b, p.points.data, static_cast<std::size_t>(p.points.count));
    return b;
}
Bytes bytes_of_points(const Vec3Array& p) {
    Bytes b;
    append(b, p.data, static_cast<std::size_t>(p.count));
    return b;
}
Bytes bytes_of(const Vf2D& v) {
    Bytes b;
    append(b, v.vectors.data, static_cast<std::size_t>(v.mesh.nx) * static_cast<std::size_t>(v.mesh.ny));
    return b;
}
Bytes bytes_of(const Vf3D& v) {
    Bytes b;
    // The first cast makes the whole product std::size_t, so it is not computed in int.
    append(b, v.vectors.data, static_cast<std::size_t>(v.mesh.nx) * v.mesh.ny * v.mesh.nz);
    return b;
}

// Takes the inputs' bytes before the step and again when it ends, however it ends.
struct Watch {
    // A reference, so the Result must outlive the watch. The runs get theirs from the caller,
    // which can therefore still read inputs_after once the exception has left the row.
    Result& r;
    std::function<Bytes()> inputs;
    // The first copy is taken here, so a row must declare its Watch before it calls the step.
    // Whatever the function captures by reference must be declared earlier still, because the
    // destructor calls it again.
    Watch(Result& result, std::function<Bytes()> f) : r(result), inputs(std::move(f)) { r.inputs_before = inputs(); }
    ~Watch() { r.inputs_after = inputs(); }
};

// One row of the table. run sets the outputs only after its step has returned, so they stay empty
// when the step throws. Some rows append to them, so each run needs a fresh Result.
struct Case {
    const char* name;
    std::function<void(const WorkContext&, Result&)> run;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"2D distance",
         [](const WorkContext& ctx, Result& r) {
             const Inputs& in = inputs();
             Ftn2D d;
             const Watch w(r, [&] { return bytes_of_points(*in.triangle); });
             Distance2D march;
             march.compute(*in.triangle, in.mesh2, d, ctx);
             r.outputs = bytes_of(d);
         }},
        {"2D level function (flood, reinitialisation)",
         [](const WorkContext& ctx, Result& r) {
             const Inputs& in = inputs();
             const Watch w(r, [&] { return bytes_of(*in.distance2); });
             r.outputs = bytes_of(*initialize_level_function(*in.distance2, ctx).made);
         }},
        {"2D evolve",
         [](const WorkContext& ctx, Result& r) {
             const Inputs& in = inputs();
             // evolve changes its level function in place, so the row starts from a copy of
             // level2. Only the velocity is read-only here, and it alone is watched.
             Ftn2D level;
             level.reset(in.level2->mesh);
             level.values.copy_cells_from(in.level2->values.data);
             const Watch w(r, [&] { return bytes_of(*in.velocity2); });
             // All three presses ask the same interrupter, so the questions add up and the k-th
             // may fall in any of them.
             for (int press = 0; press < 3; ++press) evolve(level, *in.velocity2, default_cfl, ctx);
             r.outputs = bytes_of(level);
         }},
        {"2D reinitialisation",
         [](const WorkContext& ctx, Result& r) {
             const Inputs& in = inputs();
             Ftn2D level;
             level.reset(in.distance2->mesh);
             level.values.copy_cells_from(in.distance2->values.data);
             // Flips the sign along half a grid row, to give the step something to rebuild: with
             // 401 by 389 nodes, i runs from 0 to 199 at j = 129.
             for (int i = 0; i < level.mesh.nx / 2; ++i) level.values.at(i, level.mesh.ny / 3) *= -1.0f;
             // The function is both input and output, so this row has no Watch. Its two input
             // copies stay empty and compare equal.
             reinitialize(level, ctx);
             r.outputs = bytes_of(level);
         }},
        {"3D band distance",
         [](const WorkContext& ctx, Result& r) {
             const Inputs& in = inputs();
             Ftn3DLocal d;
             const Watch w(r, [&] { return bytes_of_points(in.cloud); });
             compute_local_distance(in.cloud, in.mesh3, d, ctx);
             r.outputs = bytes_of(d);
         }},
        {"3D fast tagging",
         [](const WorkContext& ctx, Result& r) {
             const Inputs& in = inputs();
             Ftn3DLocal s;
             const Watch w(r, [&] { return bytes_of(in.distance3); });
             fast_tag(in.distance3, s, 0.0f, ctx);
             r.outputs = bytes_of(s);
         }},
        {"3D fast tagging, closing barrier",
         [](const WorkContext& ctx, Result& r) {
             const Inputs& in = inputs();
             Ftn3DLocal s;
             const Watch w(r, [&] { return bytes_of(in.distance3); });
             fast_tag(in.distance3, s, 2.0f, ctx);
             r.outputs = bytes_of(s);
         }},
        {"3D evolve",
         [](const WorkContext& ctx, Result& r) {
             const Inputs& in = inputs();
             Ftn3DLocal s;
             s.reset(in.signed3.mesh);
             s.values.copy_cells_from(in.signed3.values.data);
             // The band function is its values and its tags together, so both are copied before
             // the step changes them.
             s.tags.copy_from(in.signed3.tags.data);
             const Watch w(r, [&] { return bytes_of(in.velocity3); });
             Evolve3D e;
             for (int press = 0; press < 2; ++press) e.step(s, in.velocity3, default_cfl, ctx);
             r.outputs = bytes_of(s);
         }},
        {"3D reinitialisation",
         [](const WorkContext& ctx, Result& r) {
             const Inputs& in = inputs();
             Ftn3DLocal s;
             s.reset(in.signed3.mesh);
             s.values.copy_cells_from(in.signed3.values.data);
             s.tags.copy_from(in.signed3.tags.data);
             reinitialize(s, ctx);
             r.outputs = bytes_of(s);
         }},
        {"zero isosurface of a 3D function",
         [](const WorkContext& ctx, Result& r) {
             Expression e;
             ASSERT_TRUE(e.parse("x*x+y*y+z*z-0.5+0.1*sin(7*x*y)"));
             Ftn3D f;
             f.reset(Mesh3D(97, 91, 83, -1, 1, -1, 1, -1, 1, 0));
             // Sampled with the serial context and not with ctx, so that the interrupter under
             // test counts only the questions of the drawing.
             sample_function(e, f, serial_context());
             // The drawing fills the ghost cells; the nodes are what it must keep.
             const Watch w(r, [&] {
                 Bytes b;
                 for (int k = 0; k < f.mesh.nz; ++k)
                     for (int j = 0; j < f.mesh.ny; ++j)
                         append(b, &f.values.at(0, j, k), static_cast<std::size_t>(f.mesh.nx));
                 return b;
             });
             Scene scene;
             // Only the interrupter is handed to the scene; the thread count in ctx is not passed
             // on.
             scene.SetInterrupter(&ctx.interrupter());
             TriangleSink sink;
             scene.DrawFtn3DLevelZero(f, sink);
             append(r.outputs, sink.positions.data(), sink.positions.size());
         }},
        {"zero isosurface of a band function",
         [](const WorkContext& ctx, Result& r) {
             const Inputs& in = inputs();
             const Watch w(r, [&] { return bytes_of(in.signed3); });
             Scene scene;
             scene.SetInterrupter(&ctx.interrupter());
             TriangleSink sink;
             scene.DrawFtn3DLocalLevelZero(in.signed3, sink);
             append(r.outputs, sink.positions.data(), sink.positions.size());
         }},
        {"zero-level mesh export of a band function",
         [](const WorkContext& ctx, Result& r) {
             const Inputs& in = inputs();
             const Watch w(r, [&] { return bytes_of(in.signed3); });
             const TriangleMesh mesh = zero_level_mesh(in.signed3, &ctx.interrupter());
             append(r.outputs, mesh.vertices.data(), mesh.vertices.size());
             // The faces are compared as well, so a different order or joining of the same
             // vertices also shows.
             append(r.outputs, mesh.faces.data(), mesh.faces.size());
         }},
        {"holes between the samples of a cloud",
         [](const WorkContext& ctx, Result& r) {
             const Inputs& in = inputs();
             const Watch w(r, [&] { return bytes_of_points(in.cloud); });
             const float width = widest_sampling_hole(in.cloud, 0.5f, ctx);
             // The whole output is one float, four bytes, which is enough for the check that
             // outputs are not empty.
             append(r.outputs, &width, 1);
         }},
        {"nearest-neighbour spacing of a cloud",
         [](const WorkContext& ctx, Result& r) {
             const Inputs& in = inputs();
             const Watch w(r, [&] { return bytes_of_points(in.cloud); });
             const std::vector<float> d = nearest_neighbour_distances(in.cloud, ctx);
             append(r.outputs, d.data(), d.size());
         }},
        {"3D sampling",
         [](const WorkContext& ctx, Result& r) {
             Expression e;
             ASSERT_TRUE(e.parse("sin(x*y)*cos(z)+sqrt(x*x+y*y+z*z)"));
             Ftn3D f;
             f.reset(Mesh3D(61, 47, 39, -2, 2, -1, 1.5f, 0, 3, 0));
             // f is made by the step itself and there is no other function to guard, so this row
             // too leaves both input copies empty.
             sample_function(e, f, ctx);
             r.outputs = bytes_of3(f);
         }},
    };
    return table;
}

// Counts the questions; stops at the stop_at-th (0: never).
struct Counting : Interrupter {
    // Atomic because a step may ask from several threads at once.
    std::atomic<int> asked{0}, started{0}, ended{0};
    int stop_at = 0;
    void start(const char*) override { ++started; }
    void end() override { ++ended; }
    bool wasInterrupted(int percent) override {
        EXPECT_TRUE(percent == -1 || (percent >= 0 && percent <= 100)) << percent;
        // The increment gives each question its own number, starting at 1, so a stop_at of 0 never
        // matches. Exactly one question is answered with true: with stop_at 5 the fifth stops and
        // a sixth would again get false, so the step has to remember the stop itself.
        return ++asked == stop_at;
    }
};

TEST(StepInterrupts, AnInterrupterThatNeverStopsIsAskedAndChangesNoBitOnAnyThreadCount) {
    const int all = available_threads();
    for (const Case& c : cases()) {
        Result plain;
        // The serial run is the reference for every thread count below.
        c.run(serial_context(), plain);
        // Two empty outputs would compare equal, so a row that produced nothing must fail here.
        ASSERT_FALSE(plain.outputs.empty()) << c.name;
        for (int threads : {1, 2, 3, all}) {
            Counting never;
            Result asked;
            c.run(WorkContext(threads, &never), asked);
            EXPECT_TRUE(asked.outputs == plain.outputs) << c.name << ", " << threads << " threads";
            EXPECT_GE(never.asked.load(), 3) << c.name << ": asked every few thousand nodes";
            EXPECT_GE(never.started.load(), 1) << c.name;
            // Each start() needs its end(), also when a step opens several in turn.
            EXPECT_EQ(never.started.load(), never.ended.load()) << c.name;
        }
    }
}

TEST(StepInterrupts, AStopAtTheKthQuestionThrowsCancelledAndLeavesTheInputsAsTheyWere) {
    for (const Case& c : cases()) {
        Counting count;
        Result full;
        // A full run on one thread counts the questions, which gives the range that k is chosen
        // from.
        c.run(WorkContext(1, &count), full);
        const int n = count.asked.load();
        // With at least three questions the first, middle and last are distinct: n = 3 gives 1, 2,
        // 3 and n = 10 gives 1, 5, 10, whereas n = 2 would give 1 twice.
        ASSERT_GE(n, 3) << c.name;
        for (int k : {1, (n + 1) / 2, n}) {
            for (int threads : {1, 3}) {
                Counting stop;
                stop.stop_at = k;
                Result r;
                // The throw comes only if the k-th question is reached. For k = n, the run on
                // three threads must therefore ask at least as often as the counting run on one.
                EXPECT_THROW(c.run(WorkContext(threads, &stop), r), Cancelled) << c.name << ", stop at " << k;
                // The Watch has filled inputs_after while the exception unwound the row, so both
                // copies are complete here.
                EXPECT_TRUE(r.inputs_before == r.inputs_after) << c.name << ", stop at " << k;
                EXPECT_EQ(stop.started.load(), stop.ended.load()) << c.name << ": end() on the way out";
                // Exact only on one thread; with three, another thread may ask its own question
                // before it learns of the stop.
                if (threads == 1) {
                    EXPECT_EQ(stop.asked.load(), k) << c.name << ": nothing asked after the stop";
                }
            }
        }
    }
}

}  // namespace
}  // namespace lumenfold
