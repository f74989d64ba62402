#include "levelset3d/interpolation3d_steps.h"

#include "fixtures3d.h"
#include "kept_steps.h"
#include "levelset3d/cloud_spacing.h"
#include "levelset3d/evolve3d.h"
#include "levelset3d/fast_tagger3d.h"
#include "model/errors.h"
#include "model/field_text.h"
#include "model/point_file.h"
#include "model/sample_clouds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <random>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace lumenfold {
namespace {

using test3d::Registry;

// Named after this process too: several builds of these tests may run at once and share
// the temporary folder.
std::string write_cloud(const std::string& name, const std::vector<Vec3>& pts) {
    std::string path = testing::TempDir() + std::to_string(::getpid()) + "_" + name;
    write_point_file(path, pts.data(), static_cast<int>(pts.size()));
    return path;
}

TEST(Interpolation3DSteps, ButtonSequenceListsItsSignals) {
    Registry r;
    const std::string path = write_cloud("ls3d_sphere.pts", test3d::sphere_cloud(3000, 0.5f));
    EXPECT_EQ(r.keep(r.steps.generate_distance_function(test3d::cube_mesh(17))), nullptr);  // no points yet
    EXPECT_FALSE(r.steps.evolve().made.changed);
    EXPECT_FALSE(r.steps.reinitialize().made.changed);
    EXPECT_EQ(r.keep(r.steps.fast_tagging()), nullptr);
    ASSERT_TRUE(r.keep(r.steps.load_points(path)));
    StepResult<std::unique_ptr<Ftn3DLocal>> distance = r.steps.generate_distance_function(test3d::cube_mesh(17));
    ASSERT_TRUE(distance.made);
    EXPECT_GE(distance.timing.milliseconds, 0);
    EXPECT_EQ(distance.note, "");  // every point inside the mesh box
    EXPECT_EQ(r.steps.distance(), distance.made.get());
    r.keep(std::move(distance));
    ASSERT_TRUE(r.keep(r.steps.fast_tagging()));
    ASSERT_EQ(r.signals.size(), 3u);
    EXPECT_EQ(r.line(0), "Pts3D  :  dinosaur");
    EXPECT_EQ(r.line(1), "Ftn3DLocal  :  ");
    EXPECT_EQ(r.line(2), "Ftn3DLocal  :   signed ");

    // The first Evolve makes the velocity and keeps it (nothing is registered); later
    // presses reuse it.
    const float before = r.steps.signed_function()->values.at(4, 8, 8);
    EXPECT_EQ(r.steps.velocity(), nullptr);
    const StepResult<InPlace> evolved = r.steps.evolve();
    ASSERT_TRUE(evolved.made.changed);
    EXPECT_GE(evolved.made.substeps, 1);
    EXPECT_EQ(r.signals.size(), 3u);
    const Vf3D* velocity = r.steps.velocity();
    ASSERT_NE(velocity, nullptr);
    EXPECT_STREQ(velocity->name.c_str(), " gradient");
    EXPECT_EQ(velocity->mesh.nx, 17);
    EXPECT_NE(r.steps.signed_function()->values.at(4, 8, 8), before);
    ASSERT_TRUE(r.steps.evolve(2).made.changed);
    ASSERT_TRUE(r.steps.reinitialize().made.changed);
    EXPECT_EQ(r.steps.velocity(), velocity);
    EXPECT_EQ(r.signals.size(), 3u);

    // A new distance function on another mesh: Evolve refuses the mismatch.
    ASSERT_TRUE(r.keep(r.steps.generate_distance_function(test3d::cube_mesh(13))));
    EXPECT_THROW(r.steps.evolve(), MeshError);
    EXPECT_EQ(r.signals.size(), 4u);
}

TEST(Interpolation3DSteps, FailedLoadRegistersNothing) {
    Registry r;
    EXPECT_THROW(r.keep(r.steps.load_points(testing::TempDir() + "ls3d_missing.pts")), FileError);
    const std::string nan = write_cloud("ls3d_nan.pts", {{0, 0, 0}, {NAN, 0, 0}});
    EXPECT_THROW(r.keep(r.steps.load_points(nan)), FileError);
    EXPECT_TRUE(r.signals.empty());
    EXPECT_EQ(r.steps.points(), nullptr);
    EXPECT_EQ(r.keep(r.steps.generate_distance_function(test3d::cube_mesh(5))), nullptr);
}

// A well-formed file of no points (a PLY without vertices; an .npy of shape (0, 3) reads
// the same) is a valid cloud, whose distance function has no band: both steps say so
// instead of passing over it in silence.
TEST(Interpolation3DSteps, ACloudOfNoPointsIsNamedInTheNotes) {
    Registry r;
    const std::string none = testing::TempDir() + std::to_string(::getpid()) + "_ls3d_none.ply";
    {
        std::FILE* f = std::fopen(none.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
                   "property float z\nend_header\n", f);
        std::fclose(f);
    }
    ASSERT_TRUE(r.keep(r.steps.load_points(none)));
    std::remove(none.c_str());
    StepResult<std::unique_ptr<Ftn3DLocal>> distance = r.steps.generate_distance_function(test3d::cube_mesh(9));
    EXPECT_EQ(distance.note, "the cloud holds no points: the distance function has no band");
    ASSERT_TRUE(r.keep(std::move(distance)));
    StepResult<std::unique_ptr<Ftn3DLocal>> tagged = r.steps.fast_tagging();
    EXPECT_EQ(tagged.note.rfind("no band to tag: ", 0), 0u) << tagged.note;
    ASSERT_TRUE(r.keep(std::move(tagged)));
    EXPECT_EQ(r.steps.tagging_summary().band, 0);
}

TEST(Interpolation3DSteps, RefusedMeshRegistersNothing) {
    Registry r;
    r.keep(r.steps.load_points(write_cloud("ls3d_two.pts", {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}})));
    EXPECT_THROW(r.keep(r.steps.generate_distance_function(Mesh3D(1, 4, 4, 0, 1, 0, 1, 0, 1, 0))), MeshError);
    EXPECT_EQ(r.signals.size(), 1u);
    EXPECT_EQ(r.steps.distance(), nullptr);
}

std::vector<Vec3> random_sphere(int count, float radius, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    std::vector<Vec3> out;
    for (int q = 0; q < count; ++q) {
        double x = g(rng), y = g(rng), z = g(rng), n = std::sqrt(x * x + y * y + z * z);
        out.push_back(Vec3{float(radius * x / n), float(radius * y / n), float(radius * z / n)});
    }
    return out;
}

TEST(Interpolation3DSteps, TaggingSaysWhatItClosedAndWhatItCouldNotFind) {
    struct Case {
        std::vector<Vec3> cloud;
        int mesh;
        const char* message;  // the start of the message; "" for none
        bool advice;          // ends with a suggested spacing
        float barrier = 0.0f;
    } cases[] = {
        {test3d::sphere_cloud(12000, 0.55f), 33, "", false},
        {random_sphere(3000, 0.7f, 5), 40, "the points leave gaps wider than the mesh spacing: gaps up to ", false},
        // 60 points at 96^3: holes of more than 16 spacings; nothing closes them at this mesh.
        {random_sphere(60, 0.7f, 6), 96,
         "no inside found: the points do not enclose a region at this mesh (too sparse, or the surface is open); "
         "use more points or a coarser mesh (spacing at least ",
         true},
        // 40 points on 64^3: the band is 40 separate balls. The fill as first described
        // reaches one of them; the automatic one fills each from its rim, and finds that
        // they enclose nothing.
        {random_sphere(40, 0.7f, 7), 64, "the fill reached only ", true, 1.0f},
        {random_sphere(40, 0.7f, 7), 64, "no inside found: the points do not enclose a region at this mesh", true},
        // Points far from the mesh box: no band node at all, said as such rather than
        // passed over in silence.
        {{{5, 5, 5}, {5.5f, 5, 5}}, 17, "no band to tag: no point lies within the band of a mesh node", false},
    };
    for (const Case& c : cases) {
        Registry r;
        r.steps.barrier = c.barrier;
        r.keep(r.steps.load_points(write_cloud("ls3d_tagging.pts", c.cloud)));
        r.keep(r.steps.generate_distance_function(test3d::cube_mesh(c.mesh)));
        StepResult<std::unique_ptr<Ftn3DLocal>> tagged = r.steps.fast_tagging();
        const std::string msg = tagged.note;
        ASSERT_TRUE(r.keep(std::move(tagged)));
        EXPECT_EQ(msg.rfind(c.message, 0), 0u) << msg;
        if (!*c.message) {
            EXPECT_EQ(msg, "");
        }
        if (c.advice) {
            // The advice names a spacing that does find the inside of this cloud.
            const std::size_t at = msg.find("spacing at least ");
            ASSERT_NE(at, std::string::npos) << msg;
            const float spacing = std::strtof(msg.c_str() + at + 17, nullptr);
            const float mesh_h = 2.0f / float(c.mesh - 1);
            EXPECT_GT(spacing, mesh_h) << msg;
            if (c.cloud.size() >= 100) {
                const int n = static_cast<int>(2.0f / spacing) + 1;  // a spacing at least that
                Registry again;
                again.keep(again.steps.load_points(write_cloud("ls3d_tagging2.pts", c.cloud)));
                again.keep(again.steps.generate_distance_function(test3d::cube_mesh(n)));
                StepResult<std::unique_ptr<Ftn3DLocal>> retagged = again.steps.fast_tagging();
                EXPECT_TRUE(again.steps.tagging_summary().inside_found) << n << " nodes: " << retagged.note;
                again.keep(std::move(retagged));
                EXPECT_LT(again.steps.signed_function()->values.at(n / 2, n / 2, n / 2), 0.0f);
            }
        }
        const TagSummary& t = r.steps.tagging_summary();
        EXPECT_EQ(t.inside + t.outside, t.band);
    }
}

// The steps keep Evolve's layout of the velocity from press to press and lay out anew
// whatever velocity a new distance function (or a new widened one) gives: after every
// press the signed function is what a fresh Evolve makes of the values before it under the
// velocity of the distance function the flow reads now, bit for bit. Replaced results are
// dropped as soon as the caller may, so a new distance function may take the address of
// one the velocity was made from (the plain allocator hands it out again at once, the
// sanitizers' does not); Reinitialize between presses; other meshes; a distance
// function widened by the closing beyond the band and one that is not.
TEST(Interpolation3DSteps, EvolveFollowsTheCurrentDistanceFunction) {
    const std::string dense = write_cloud("ls3d_follow_a.pts", test3d::sphere_cloud(12000, 0.55f));
    const std::string other = write_cloud("ls3d_follow_b.pts", test3d::sphere_cloud(12000, 0.45f, {0.1f, 0, -0.05f}));
    // 1250 points on a sphere at 64^3: gaps closed beyond the band.
    Vec3Array few;
    make_cloud("sphere", 1250, 1, few);
    const std::string sparse = write_cloud("ls3d_follow_c.pts", std::vector<Vec3>(few.data, few.data + few.count));
    enum Kind { load, distance, tagging, evolve, reinit };
    struct Action {
        Kind kind;
        std::string path;  // load
        int n = 0;         // distance: nodes per axis; evolve: presses
    } actions[] = {
        {load, dense},    {distance, "", 33}, {tagging, ""},      {evolve, "", 2},    {reinit, ""},          {evolve, "", 1},
        {load, other},    {distance, "", 33}, {evolve, "", 1}, {distance, "", 29}, {load, dense},
        {distance, "", 29}, {tagging, ""},        {evolve, "", 2}, {load, sparse},     {distance, "", 64}, {tagging, ""},
        {evolve, "", 1},  {reinit, ""},           {evolve, "", 1}, {load, dense},      {distance, "", 40}, {tagging, ""},
        {evolve, "", 2},
    };
    Interpolation3DSteps steps;
    std::unique_ptr<Pts3D> points;
    std::unique_ptr<Ftn3DLocal> dist, signed_fn;
    bool widened_seen = false, tagged_current = false;
    for (std::size_t a = 0; a < std::size(actions); ++a) {
        const Action& act = actions[a];
        switch (act.kind) {
        case load: points = steps.load_points(act.path).made; break;
        case distance:
            dist = steps.generate_distance_function(test3d::cube_mesh(act.n)).made;
            tagged_current = false;
            break;
        case tagging:
            signed_fn = steps.fast_tagging().made;
            tagged_current = true;
            break;
        case reinit: steps.reinitialize(); break;
        case evolve: {
            ASSERT_TRUE(signed_fn);
            // The distance function the flow reads: the widened one while it belongs to
            // the current distance and signed functions.
            const bool use_widened = tagged_current && steps.tagging_summary().widened > 0;
            Ftn3DLocal retagged, widened;
            if (use_widened) fast_tag(*steps.distance(), retagged, steps.barrier, default_context(), &widened);
            widened_seen |= use_widened;
            Vf3D v;
            make_velocity(use_widened ? widened : *steps.distance(), v);
            Ftn3DLocal want;
            want.reset(signed_fn->mesh);
            want.values.copy_cells_from(signed_fn->values.data);
            Evolve3D fresh;
            for (int p = 0; p < act.n; ++p) fresh.step(want, v, steps.cfl);
            ASSERT_TRUE(steps.evolve(act.n).made.changed);
            ASSERT_TRUE(std::equal(want.values.data, want.values.data + want.values.cell_count(),
                                   signed_fn->values.data,
                                   [](float x, float y) { return std::bit_cast<std::uint32_t>(x) ==
                                                                 std::bit_cast<std::uint32_t>(y); }))
                << "action " << a;
            break;
        }
        }
    }
    EXPECT_TRUE(widened_seen);
}

TEST(CloudSpacing, NearestNeighboursAgreeWithAPlainSearch) {
    // Clustered, duplicated and far-off points.
    std::vector<Vec3> pts = random_sphere(700, 0.6f, 9);
    pts.push_back(pts[3]);
    pts.push_back(Vec3{40.0f, -3.0f, 2.0f});
    pts.push_back(Vec3{0.001f, 0.0f, 0.0f});
    Vec3Array a;
    test3d::set_points(a, pts);
    const std::vector<float> d = nearest_neighbour_distances(a);
    ASSERT_EQ(d.size(), pts.size());
    for (std::size_t q = 0; q < pts.size(); ++q) {
        double best = INFINITY;
        for (std::size_t m = 0; m < pts.size(); ++m)
            if (m != q) {
                const double ex = double(pts[m].x) - pts[q].x, ey = double(pts[m].y) - pts[q].y,
                             ez = double(pts[m].z) - pts[q].z;
                best = std::min(best, ex * ex + ey * ey + ez * ez);
            }
        ASSERT_EQ(d[q], static_cast<float>(std::sqrt(best))) << q;
    }
    EXPECT_EQ(d[3], 0.0f);
    Vec3Array one;
    test3d::set_points(one, {Vec3{1, 2, 3}});
    EXPECT_TRUE(nearest_neighbour_distances(one).empty());
    EXPECT_EQ(suggested_spacing(one), 0.0f);
}

TEST(Interpolation3DSteps, PanelTextsAndTimingLines) {
    EXPECT_EQ(format_timing(dist_timing_format, 1234), "time for dist : 1234");
    EXPECT_EQ(format_timing(tagging_timing_format, 0), "time for tagging : 0");
    // The nine fields as the panel converts them: sizes truncated toward zero and
    // saturated, garbage as 0.
    const MeshFields sizes = MeshFields::from_text("", "", "12.9", "", "", "-3.7", "", "", "abc");
    EXPECT_EQ(sizes.x_size, 12);
    EXPECT_EQ(sizes.y_size, -3);
    EXPECT_EQ(sizes.z_size, 0);
    EXPECT_EQ(MeshFields::from_text("", "", "1e30", "", "", "").x_size, 2147483647);
    Mesh3D m = mesh3d_from(MeshFields::from_text("-1", "1", "21", "0", "2", "11", "", "1", "3"));
    EXPECT_EQ(m.nx, 21);
    EXPECT_EQ(m.ny, 11);
    EXPECT_EQ(m.nz, 3);
    EXPECT_FLOAT_EQ(m.dx, 0.1f);
    EXPECT_FLOAT_EQ(m.dy, 0.2f);
    EXPECT_FLOAT_EQ(m.dz, 0.5f);
}

}  // namespace
}  // namespace lumenfold

namespace lumenfold {
namespace {

// Everything the steps store, ghost cells included, as bytes.
std::vector<unsigned char> snapshot(const Ftn3DLocal& f) {
    std::vector<unsigned char> out(reinterpret_cast<const unsigned char*>(f.values.data),
                                   reinterpret_cast<const unsigned char*>(f.values.data + f.values.cell_count()));
    out.insert(out.end(), f.tags.data, f.tags.data + f.tags.cell_count());
    return out;
}

std::vector<std::vector<unsigned char>> run_pipeline(const std::string& path, const WorkContext& ctx) {
    Registry r;
    r.steps.set_context(ctx);
    r.keep(r.steps.load_points(path));
    std::vector<std::vector<unsigned char>> out;
    // Enough nodes (about 0.4 million) for the whole-grid passes to use several threads.
    out.push_back(snapshot(*r.keep(r.steps.generate_distance_function(Mesh3D(80, 75, 70, -1, 1, -1, 1, -1, 1, 0)))));
    out.push_back(snapshot(*r.keep(r.steps.fast_tagging())));
    r.steps.evolve(2);
    out.push_back(snapshot(*r.steps.signed_function()));
    r.steps.reinitialize();
    out.push_back(snapshot(*r.steps.signed_function()));
    return out;
}

TEST(Interpolation3DSteps, ThreadsChangeNoStoredByte) {
    const std::string path = write_cloud("ls3d_threads.pts", test3d::sphere_cloud(4000, 0.6f, {0.05f, -0.1f, 0.02f}));
    const auto one = run_pipeline(path, WorkContext(1));
    for (int threads : {2, 3, 7}) {
        const auto many = run_pipeline(path, WorkContext(threads));
        ASSERT_EQ(one.size(), many.size());
        for (std::size_t s = 0; s < one.size(); ++s)
            EXPECT_TRUE(one[s] == many[s]) << threads << " threads, step " << s;
    }
}

}  // namespace
}  // namespace lumenfold
