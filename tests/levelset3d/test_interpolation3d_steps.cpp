#include "levelset3d/interpolation3d_steps.h"

#include "fixtures3d.h"
#include "model/errors.h"
#include "levelset3d/parallel.h"
#include "model/point_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace lumenfold {
namespace {

struct Registry {
    std::vector<std::unique_ptr<SignalData>> signals;
    Interpolation3DSteps steps{[this](SignalData* s) { signals.emplace_back(s); }};
    std::string line(std::size_t n) const {
        return std::string(signals[n]->type_tag().c_str()) + "  :  " + signals[n]->name.c_str();
    }
};

std::string write_cloud(const std::string& name, const std::vector<Vec3>& pts) {
    std::string path = testing::TempDir() + name;
    write_point_file(path, pts.data(), static_cast<int>(pts.size()));
    return path;
}

TEST(Interpolation3DSteps, ButtonSequenceListsItsSignals) {
    Registry r;
    const std::string path = write_cloud("ls3d_sphere.pts", test3d::sphere_cloud(3000, 0.5f));
    int ms = -1;
    EXPECT_EQ(r.steps.generate_distance_function(test3d::cube_mesh(17), ms), nullptr);  // no points yet
    EXPECT_FALSE(r.steps.evolve());
    EXPECT_FALSE(r.steps.reinitialize());
    EXPECT_EQ(r.steps.fast_tagging(ms), nullptr);
    ASSERT_TRUE(r.steps.load_points(path));
    ASSERT_TRUE(r.steps.generate_distance_function(test3d::cube_mesh(17), ms));
    EXPECT_GE(ms, 0);
    ASSERT_TRUE(r.steps.fast_tagging(ms));
    ASSERT_EQ(r.signals.size(), 3u);
    EXPECT_EQ(r.line(0), "Pts3D  :  dinosaur");
    EXPECT_EQ(r.line(1), "Ftn3DLocal  :  ");
    EXPECT_EQ(r.line(2), "Ftn3DLocal  :   signed ");

    // The first Evolve makes the velocity and keeps it (nothing is registered); later
    // presses reuse it.
    const float before = r.steps.signed_function()->values.at(4, 8, 8);
    EXPECT_EQ(r.steps.velocity(), nullptr);
    ASSERT_TRUE(r.steps.evolve());
    EXPECT_EQ(r.signals.size(), 3u);
    const Vf3D* velocity = r.steps.velocity();
    ASSERT_NE(velocity, nullptr);
    EXPECT_STREQ(velocity->name.c_str(), " gradient");
    EXPECT_EQ(velocity->mesh.nx, 17);
    EXPECT_NE(r.steps.signed_function()->values.at(4, 8, 8), before);
    ASSERT_TRUE(r.steps.evolve(2));
    ASSERT_TRUE(r.steps.reinitialize());
    EXPECT_EQ(r.steps.velocity(), velocity);
    EXPECT_EQ(r.signals.size(), 3u);

    // A new distance function on another mesh: Evolve refuses the mismatch.
    ASSERT_TRUE(r.steps.generate_distance_function(test3d::cube_mesh(13), ms));
    EXPECT_THROW(r.steps.evolve(), MeshError);
    EXPECT_EQ(r.signals.size(), 4u);
}

TEST(Interpolation3DSteps, FailedLoadRegistersNothing) {
    Registry r;
    EXPECT_THROW(r.steps.load_points(testing::TempDir() + "ls3d_missing.pts"), FileError);
    const std::string nan = write_cloud("ls3d_nan.pts", {{0, 0, 0}, {NAN, 0, 0}});
    EXPECT_THROW(r.steps.load_points(nan), FileError);
    EXPECT_TRUE(r.signals.empty());
    EXPECT_EQ(r.steps.points(), nullptr);
    int ms = 0;
    EXPECT_EQ(r.steps.generate_distance_function(test3d::cube_mesh(5), ms), nullptr);
}

TEST(Interpolation3DSteps, RefusedMeshRegistersNothing) {
    Registry r;
    r.steps.load_points(write_cloud("ls3d_two.pts", {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}}));
    int ms = 0;
    EXPECT_THROW(r.steps.generate_distance_function(Mesh3D(1, 4, 4, 0, 1, 0, 1, 0, 1, 0), ms), MeshError);
    EXPECT_EQ(r.signals.size(), 1u);
    EXPECT_EQ(r.steps.distance(), nullptr);
}

TEST(Interpolation3DSteps, PanelTextsAndTimingLines) {
    EXPECT_EQ(format_timing(dist_timing_format, 1234), "time for dist : 1234");
    EXPECT_EQ(format_timing(tagging_timing_format, 0), "time for tagging : 0");
    EXPECT_EQ(panel_size("12.9"), 12);
    EXPECT_EQ(panel_size("-3.7"), -3);
    EXPECT_EQ(panel_size("abc"), 0);
    EXPECT_EQ(panel_size("1e30"), 2147483647);
    const char* fields[9] = {"-1", "1", "21", "0", "2", "11", "", "1", "3"};
    Mesh3D m = panel_mesh(fields);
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

std::vector<std::vector<unsigned char>> run_pipeline(const std::string& path) {
    Registry r;
    r.steps.load_points(path);
    int ms = 0;
    std::vector<std::vector<unsigned char>> out;
    // Enough nodes (about 0.4 million) for the whole-grid passes to use several threads.
    out.push_back(snapshot(*r.steps.generate_distance_function(Mesh3D(80, 75, 70, -1, 1, -1, 1, -1, 1, 0), ms)));
    out.push_back(snapshot(*r.steps.fast_tagging(ms)));
    r.steps.evolve(2);
    out.push_back(snapshot(*r.steps.signed_function()));
    r.steps.reinitialize();
    out.push_back(snapshot(*r.steps.signed_function()));
    return out;
}

TEST(Interpolation3DSteps, ThreadsChangeNoStoredByte) {
    const std::string path = write_cloud("ls3d_threads.pts", test3d::sphere_cloud(4000, 0.6f, {0.05f, -0.1f, 0.02f}));
    detail::max_threads = 1;
    const auto one = run_pipeline(path);
    detail::max_threads = 0;
    const auto many = run_pipeline(path);
    ASSERT_EQ(one.size(), many.size());
    for (std::size_t s = 0; s < one.size(); ++s) EXPECT_TRUE(one[s] == many[s]) << "step " << s;
}

}  // namespace
}  // namespace lumenfold
