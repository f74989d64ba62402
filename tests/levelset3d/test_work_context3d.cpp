// The 3D numerics under the thread policy: the same bytes on 1, 2, 3 and 7 threads and on
// a pool whose helpers could not all be started; the interrupter asked without changing a
// bit, and a stop that throws Cancelled and leaves the band distance's target untouched.
#include "levelset3d/fast_tagger3d.h"
#include "levelset3d/local_distance3d.h"
#include "levelset3d/reinitialize3d.h"

#include "fixtures3d.h"
#include "model/errors.h"
#include "model/work_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace lumenfold {
namespace {

struct Outputs {
    std::vector<unsigned char> distance, tags, signed_values, reinitialised;
};

std::vector<unsigned char> bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(b, b + n);
}

// Band distance, fast tagging and reinitialisation of a sphere cloud on a grid large enough
// (about 0.3 million nodes) for every pass to be split.
Outputs run(const WorkContext& ctx) {
    Vec3Array pts;
    test3d::set_points(pts, test3d::sphere_cloud(3000, 0.6f, {0.03f, -0.05f, 0.02f}));
    const Mesh3D m(71, 66, 61, -1, 1, -1, 1, -1, 1, 0);
    Ftn3DLocal d, s;
    compute_local_distance(pts, m, d, ctx);
    fast_tag(d, s, 0.0f, ctx);
    Outputs o;
    o.distance = bytes(d.values.data, d.values.cell_count() * sizeof(float));
    o.tags = bytes(d.tags.data, d.tags.cell_count());
    o.signed_values = bytes(s.values.data, s.values.cell_count() * sizeof(float));
    reinitialize(s, ctx);
    o.reinitialised = bytes(s.values.data, s.values.cell_count() * sizeof(float));
    return o;
}

void expect_same(const Outputs& a, const Outputs& b, const char* what) {
    EXPECT_TRUE(a.distance == b.distance) << what;
    EXPECT_TRUE(a.tags == b.tags) << what;
    EXPECT_TRUE(a.signed_values == b.signed_values) << what;
    EXPECT_TRUE(a.reinitialised == b.reinitialised) << what;
}

// Counts the questions, never stops (or stops at the `stop_at`-th).
struct Counting : Interrupter {
    std::atomic<int> asked{0}, started{0}, ended{0};
    int stop_at = 0;
    void start(const char*) override { ++started; }
    void end() override { ++ended; }
    bool wasInterrupted(int) override { return ++asked == stop_at; }
};

TEST(WorkContext3D, EveryThreadCountAndAStartingFailureGiveTheSameBytes) {
    const Outputs one = run(WorkContext(1));
    for (int threads : {2, 3, 7}) {
        const WorkContext ctx(threads);
        ASSERT_EQ(ctx.threads(), threads);
        expect_same(one, run(ctx), "several threads");
    }
    // The system refuses the second helper thread: the work runs on the caller and one
    // helper, and nothing aborts.
    std::atomic<int> started{0};
    auto pool = std::make_shared<ThreadPool>(7, [&](std::function<void()> body) {
        if (started.load() >= 1)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        ++started;
        return std::thread(std::move(body));
    });
    ASSERT_EQ(pool->threads(), 2);
    expect_same(one, run(WorkContext(pool)), "helpers refused");
}

TEST(WorkContext3D, AnInterrupterThatNeverStopsChangesNoBit) {
    Counting counting;
    const Outputs plain = run(WorkContext(3));
    const Outputs asked = run(WorkContext(3, &counting));
    expect_same(plain, asked, "asked");
    EXPECT_GT(counting.asked.load(), 10) << "the marches and the flood ask as they go";
    EXPECT_EQ(counting.started.load(), counting.ended.load());
    EXPECT_GE(counting.started.load(), 3);
}

TEST(WorkContext3D, AStoppedBandDistanceThrowsCancelledAndLeavesTheTargetAlone) {
    Vec3Array pts;
    test3d::set_points(pts, test3d::sphere_cloud(3000, 0.6f));
    Ftn3DLocal target;
    target.reset(test3d::cube_mesh(5));
    target.values.at(1, 2, 3) = 42.0f;
    Counting stop;
    stop.stop_at = 2;
    EXPECT_THROW(compute_local_distance(pts, test3d::cube_mesh(64), target, WorkContext(2, &stop)), Cancelled);
    EXPECT_EQ(stop.asked.load(), 2);
    EXPECT_EQ(stop.started.load(), stop.ended.load()) << "end() also on the way out";
    EXPECT_EQ(target.mesh.nx, 5);
    EXPECT_EQ(target.values.at(1, 2, 3), 42.0f);
}

}  // namespace
}  // namespace lumenfold
