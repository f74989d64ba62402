#include "levelset3d/evolve3d.h"

#include "fixtures3d.h"
#include "kept_steps.h"
#include "levelset3d/interpolation3d_steps.h"
#include "model/errors.h"
#include "model/ghost_fill.h"
#include "model/point_file.h"
#include "model/sample_clouds.h"
#include "model/stable_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace lumenfold {
namespace {

using test3d::fill_function;
using test3d::for_each_node;

// dx = 0.25 is the smallest spacing, so dt = dx and dyadic values stay exact.
const Mesh3D ramp_mesh(9, 5, 5, 0.0f, 2.0f, 0.0f, 2.0f, -1.0f, 1.0f, 0);

// Presses of the dinosaur test (the property is asserted press by press): about 25 s
// under the sanitizers.
constexpr int presses_3d = 200;

using test3d::Registry;

// Our own dinosaur cloud, written once per test run.
std::string dinosaur_path() {
    static const std::string path = [] {
        Vec3Array pts;
        make_cloud("dinosaur", 40000, 1, pts);
        std::string p = testing::TempDir() + std::to_string(::getpid()) + "_evolve3d_dinosaur.pts";
        write_point_file(p, pts.data, pts.count);
        return p;
    }();
    return path;
}

// max |phi| over every node (far nodes hold their +-band value); NaN when any value is
// not finite.
float max_abs(const Ftn3DLocal& f) {
    float m = 0;
    bool finite = true;
    for_each_node(f.mesh, [&](int i, int j, int k) {
        const float a = std::fabs(f.values.at(i, j, k));
        finite &= std::isfinite(a);
        m = std::max(m, a);
    });
    return finite ? m : NAN;
}

void uniform_velocity(Vf3D& v, const Mesh3D& m, Vec3 u) {
    v.reset(m);
    for (int n = 0; n < v.vectors.count; ++n) v.vectors.data[n] = u;
}

TEST(Evolve3D, UnitVelocityMovesARampOneNodePerStep) {
    Ftn3DLocal phi;
    fill_function(phi, ramp_mesh, TAG_OUTSIDE, [](float x, float, float) { return x; });
    Vf3D v;
    uniform_velocity(v, ramp_mesh, {1.0f, 0.0f, 0.0f});
    Evolve3D e;
    for (int step = 1; step <= 3; ++step) {
        EXPECT_EQ(e.step(phi, v, 0.0f), 1);  // the step as first described
        // Each node takes its lower neighbour's old value; node 0 the extrapolated ghost.
        for_each_node(ramp_mesh, [&](int i, int j, int k) {
            ASSERT_EQ(phi.values.at(i, j, k), ramp_mesh.coord_x(i) - 0.25f * static_cast<float>(step))
                << step << ": " << i << " " << j << " " << k;
            ASSERT_EQ(phi.tags.at(i, j, k), TAG_OUTSIDE);
        });
    }
}

TEST(Evolve3D, LinearFunctionsStayLinearAtTheBorders) {
    // The step as first described: velocities pointing outward on every axis read the
    // extrapolated ghosts.
    struct Case {
        Vec3 u;
        float shift;  // of phi = x + 2y - z after one step: -dt (u.x + 2 u.y - u.z)
    } cases[] = {{{-1.0f, 0.0f, 0.0f}, 0.25f},
                 {{0.0f, -0.5f, 0.0f}, 0.25f},
                 {{0.0f, 0.0f, 1.0f}, 0.25f},
                 {{0.0f, 0.0f, 0.0f}, 0.0f}};
    for (const Case& c : cases) {
        Ftn3DLocal phi;
        fill_function(phi, ramp_mesh, TAG_OUTSIDE, [](float x, float y, float z) { return x + 2 * y - z; });
        Vf3D v;
        uniform_velocity(v, ramp_mesh, c.u);
        evolve_step(phi, v, 0.0f);
        for_each_node(ramp_mesh, [&](int i, int j, int k) {
            const float x = ramp_mesh.coord_x(i), y = ramp_mesh.coord_y(j), z = ramp_mesh.coord_z(k);
            ASSERT_EQ(phi.values.at(i, j, k), x + 2 * y - z + c.shift) << i << " " << j << " " << k;
        });
    }
}

TEST(Evolve3D, VelocityMustMatchTheGrid) {
    Ftn3DLocal phi;
    fill_function(phi, ramp_mesh, TAG_OUTSIDE, [](float x, float, float) { return x; });
    Vf3D v;
    uniform_velocity(v, Mesh3D(9, 5, 4, 0, 2, 0, 2, -1, 1, 0), {1, 0, 0});
    const float before = phi.values.at(3, 2, 1);
    EXPECT_THROW(evolve_step(phi, v), MeshError);
    EXPECT_EQ(phi.values.at(3, 2, 1), before);
}

// The stable step recomputed plainly: n counted up from 1, then n passes of dt / n through
// a full copy whose first ghost layer is the border node (linear fill further out).
int reference_stable_step(Ftn3D& phi, const Vf3D& v, float cfl) {
    const Mesh3D& m = phi.mesh;
    const float dt = std::min(std::min(m.dx, m.dy), m.dz);
    double rate = 0;
    for (int q = 0; q < v.vectors.count; ++q) {
        const Vec3 w = v.vectors.data[q];
        rate = std::max(rate,
                        std::fabs(double(w.x)) / m.dx + std::fabs(double(w.y)) / m.dy + std::fabs(double(w.z)) / m.dz);
    }
    int n = 1;
    while (double(n == 1 ? dt : dt / float(n)) * rate > cfl) ++n;
    const float h = n == 1 ? dt : dt / float(n);
    for (int s = 0; s < n; ++s) {
        PaddedArray3D c;
        c.allocate(m.nx, m.ny, m.nz);
        for_each_node(m, [&](int i, int j, int k) { c.at(i, j, k) = phi.values.at(i, j, k); });
        c.boundary_kind = 1;
        fill_ghosts(c);
        auto g = [&](int i, int j, int k) {
            return c.at(std::clamp(i, 0, m.nx - 1), std::clamp(j, 0, m.ny - 1), std::clamp(k, 0, m.nz - 1));
        };
        for_each_node(m, [&](int i, int j, int k) {
            const Vec3 w = v.at(i, j, k);
            const float cc = c.at(i, j, k);
            float p = phi.values.at(i, j, k);
            const float Dx = w.x > 0 ? cc - g(i - 1, j, k) : g(i + 1, j, k) - cc;
            const float Dy = w.y > 0 ? cc - g(i, j - 1, k) : g(i, j + 1, k) - cc;
            const float Dz = w.z > 0 ? cc - g(i, j, k - 1) : g(i, j, k + 1) - cc;
            p -= Dx * h * w.x / m.dx;
            p -= Dy * w.y * h / m.dy;
            p -= Dz * w.z * h / m.dz;
            phi.values.at(i, j, k) = p;
        });
    }
    return n;
}

TEST(Evolve3D, StableStepAgreesBitForBitWithAPlainOneOnAnyNumberOfThreads) {
    // Random velocities up to 1.5 per axis on an anisotropic grid: several sub-steps, every
    // face of the border an inflow somewhere; large enough (> 2^19 nodes) for the passes
    // to be split among threads.
    const Mesh3D m(96, 80, 72, -1.0f, 1.0f, -0.5f, 0.7f, 0.0f, 2.0f, 0);
    Ftn3DLocal start;
    fill_function(start, m, TAG_KNOWN, [](float x, float y, float z) { return x * x - 0.7f * y + 0.3f * z * x; });
    Vf3D v;
    v.reset(m);
    std::uint32_t seed = 12345;
    auto unit = [&] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0f; };
    for (int q = 0; q < v.vectors.count; ++q)
        v.vectors.data[q] = {3 * unit() - 1.5f, 3 * unit() - 1.5f, 3 * unit() - 1.5f};
    v.vectors.data[5] = {0, 0, 0};
    Ftn3DLocal want;
    fill_function(want, m, TAG_KNOWN, [](float x, float y, float z) { return x * x - 0.7f * y + 0.3f * z * x; });
    int want_n = 0;
    for (int press = 0; press < 2; ++press) want_n = reference_stable_step(want, v, default_cfl);
    EXPECT_GE(want_n, 3);
    for (int threads : {1, 2, 3, 7, 0}) {
        const WorkContext ctx(threads);
        Ftn3DLocal phi;
        fill_function(phi, m, TAG_KNOWN, [](float x, float y, float z) { return x * x - 0.7f * y + 0.3f * z * x; });
        Evolve3D e;
        for (int press = 0; press < 2; ++press) ASSERT_EQ(e.step(phi, v, default_cfl, ctx), want_n);
        for_each_node(m, [&](int i, int j, int k) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(phi.values.at(i, j, k)),
                      std::bit_cast<std::uint32_t>(want.values.at(i, j, k)))
                << threads << " threads, node " << i << " " << j << " " << k;
        });
    }
}

// Zero velocity leaves a value as it is only where the update's three terms are signed
// zeros. At spacings near 1e19 a finite difference times dt overflows, and the x term is
// then inf * 0, NaN, as the plain update gives: no shortcut may keep the old value there.
TEST(Evolve3D, ZeroVelocityKeepsAValueOnlyWhereTheUpdateDoes) {
    const float h = 1e19f;
    const Mesh3D m(21, 3, 3, 0.0f, 20 * h, 0.0f, 2 * h, 0.0f, 2 * h, 0);
    // Differences of 1e20 along x: finite, but 1e20 * dt (dt = 1e19) is not. The last
    // x node looks at its held border ghost: a zero difference, its value stays.
    auto field = [&](float x, float, float) { return 10 * x + h; };
    Ftn3DLocal phi, want;
    fill_function(phi, m, TAG_KNOWN, field);
    fill_function(want, m, TAG_KNOWN, field);
    Vf3D still;
    still.reset(m);
    for (int q = 0; q < still.vectors.count; ++q) still.vectors.data[q] = {0, 0, 0};
    reference_stable_step(want, still, default_cfl);
    Evolve3D e;
    ASSERT_EQ(e.step(phi, still), 1);
    for_each_node(m, [&](int i, int j, int k) {
        const float got = phi.values.at(i, j, k), plain = want.values.at(i, j, k);
        EXPECT_EQ(std::isnan(plain), i < m.nx - 1) << i << " " << j << " " << k;
        if (std::isnan(plain)) EXPECT_TRUE(std::isnan(got)) << i << " " << j << " " << k;
        else EXPECT_EQ(got, plain) << i << " " << j << " " << k;
    });
    // At spacing 1 the same field keeps every value, bit for bit.
    const Mesh3D unit(21, 3, 3, 0.0f, 20.0f, 0.0f, 2.0f, 0.0f, 2.0f, 0);
    fill_function(phi, unit, TAG_KNOWN, [&](float x, float, float) { return 10 * x + 1; });
    still.reset(unit);
    for (int q = 0; q < still.vectors.count; ++q) still.vectors.data[q] = {0, 0, 0};
    ASSERT_EQ(e.step(phi, still), 1);
    for_each_node(unit, [&](int i, int j, int k) {
        EXPECT_EQ(phi.values.at(i, j, k), 10.0f * i + 1) << i << " " << j << " " << k;
    });
}

TEST(Evolve3D, StableStepNeverGrowsMaxAbsOnTheDinosaur) {
    // The dinosaur at 64^3: |u|/dx + |v|/dy + |w|/dz reaches about 2 / dt, and the step
    // as first described ends in NaN; the stable one never lets max |phi| grow.
    Registry r;
    r.keep(r.steps.load_points(dinosaur_path()));
    r.keep(r.steps.generate_distance_function(test3d::cube_mesh(64)));
    Ftn3DLocal* phi = r.keep(r.steps.fast_tagging());
    ASSERT_TRUE(phi);
    float before = max_abs(*phi);
    const float start = before;
    for (int press = 1; press <= presses_3d; ++press) {
        ASSERT_TRUE(r.steps.evolve(1).made.changed);
        const float now = max_abs(*phi);
        ASSERT_LE(now, before) << "press " << press;  // NaN fails too
        before = now;
    }
    EXPECT_GT(before, 0.25f * start);
}

// One pass as first written, node by node in x, y, z order straight from the velocity's
// own layout, with its rule for skipping a node: zero velocity and a finite non-zero
// value with finite differences.
void reference_pass(Ftn3D& phi, const Vf3D& v, float dt, bool hold) {
    const Mesh3D& m = phi.mesh;
    PaddedArray3D c;
    c.allocate(m.nx, m.ny, m.nz);
    c.copy_cells_from(phi.values.data);
    c.boundary_kind = 1;
    fill_ghosts(c);
    if (hold) hold_border_ghosts(c);
    for_each_node(m, [&](int i, int j, int k) {
        const Vec3 w = v.at(i, j, k);
        const float cc = c.at(i, j, k);
        float val = phi.values.at(i, j, k);
        const float Dx = w.x > 0 ? cc - c.at(i - 1, j, k) : c.at(i + 1, j, k) - cc;
        const float Dy = w.y > 0 ? cc - c.at(i, j - 1, k) : c.at(i, j + 1, k) - cc;
        const float Dz = w.z > 0 ? cc - c.at(i, j, k - 1) : c.at(i, j, k + 1) - cc;
        if (w.x == 0 && w.y == 0 && w.z == 0 && val != 0 && std::isfinite(val) && std::isfinite(Dx) &&
            std::isfinite(Dy) && std::isfinite(Dz))
            return;
        val -= Dx * dt * w.x / m.dx;
        val -= Dy * w.y * dt / m.dy;
        val -= Dz * w.z * dt / m.dz;
        phi.values.at(i, j, k) = val;
    });
}

// The sweep runs x-rows as vector loops over a re-laid velocity and skips rows whose
// velocity is zero when that provably changes nothing: every corner of that rule, on a
// grid whose sizes fall off every tile edge. Signed zeros (+0 stays, -0 can become +0),
// infinities and NaNs among the values, zero rows next to moving ones, -0 and NaN
// components in the velocity; one step as first described (linear ghosts) and a stable
// step's sub-steps (border rule), on one thread and on several.
TEST(Evolve3D, EveryPassMatchesThePlainNodeByNodeOne) {
    const Mesh3D m(37, 29, 70, -1.0f, 1.0f, -0.6f, 0.9f, 0.0f, 2.2f, 0);
    std::uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    auto unit = [&] { return next() / 4294967296.0f; };
    auto values = [&](Ftn3DLocal& f, bool specials) {
        seed = 7;
        fill_function(f, m, TAG_KNOWN, [&](float x, float y, float z) {
            const std::uint32_t r = next() % 1024;  // rare, so most rows hold none
            if (r == 0) return 0.0f;
            if (r == 1) return -0.0f;
            if (specials && r == 2) return INFINITY;
            if (specials && r == 3) return NAN;
            return x * y - 0.4f * z + 0.1f * x * z;
        });
        // a patch of zeros of both signs where the velocity is zero
        for (int i = 3; i < 9; ++i) f.values.at(i, 4, 50) = (i % 2) ? 0.0f : -0.0f;
        // -0 with +0 downwind on every axis: its -0 velocity (below) turns it into +0
        f.values.at(4, 4, 30) = -0.0f;
        f.values.at(5, 4, 30) = f.values.at(4, 5, 30) = f.values.at(4, 4, 31) = 0.0f;
        // finite values whose only non-finite neighbour is along z, and along y, in still rows
        if (specials) {
            f.values.at(20, 10, 56) = INFINITY;
            f.values.at(20, 12, 45) = NAN;
        }
    };
    for (bool stable : {false, true}) {
        Vf3D v;
        v.reset(m);
        for (int i = 0; i < m.nx; ++i)
            for (int j = 0; j < m.ny; ++j)
                for (int k = 0; k < m.nz; ++k) {
                    Vec3& w = v.at(i, j, k);
                    const std::uint32_t r = next() % 16;
                    if (k >= 40 || r < 6) w = {0.0f, 0.0f, 0.0f};  // whole still rows, and scattered ones
                    else if (r == 6) w = {-0.0f, 0.0f, -0.0f};
                    else if (r == 7 && !stable) w = {NAN, 0.0f, 0.0f};
                    else w = {2 * unit() - 1, 2 * unit() - 1, 2 * unit() - 1};
                }
        v.at(36, 28, 69) = {0.5f, -0.5f, 0.25f};           // the last node moves alone in its still row
        if (!stable) v.at(10, 5, 60) = {0.0f, NAN, 0.0f};  // a NaN alone in a still row
        v.at(4, 4, 50) = {-0.0f, -0.0f, -0.0f};            // -0 components on a -0 value
        for (int i = 0; i < 16; ++i)                       // a still segment and its still downwind neighbours,
            v.at(i, 4, 30) = v.at(i, 5, 30) = v.at(i, 4, 31) = {0.0f, 0.0f, 0.0f};
        v.at(4, 4, 30) = {-0.0f, -0.0f, -0.0f};  // one -0 vector in it
        const float cfl = stable ? default_cfl : 0.0f;
        Ftn3DLocal want;
        values(want, !stable);
        const float dt = std::min(std::min(m.dx, m.dy), m.dz);
        int n = 1;
        if (stable) {
            n = substep_count(dt, max_advection_rate(v, m.dx, m.dy, m.dz), cfl, "test");
            ASSERT_GE(n, 2);
        }
        for (int press = 0; press < 2; ++press)
            for (int s = 0; s < n; ++s) reference_pass(want, v, substep_time(dt, n), stable);
        for (int threads : {1, 3, 0}) {
            const WorkContext ctx(threads);
            Ftn3DLocal phi;
            values(phi, !stable);
            Evolve3D e;
            for (int press = 0; press < 2; ++press) ASSERT_EQ(e.step(phi, v, cfl, ctx), n);
            for_each_node(m, [&](int i, int j, int k) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(phi.values.at(i, j, k)),
                          std::bit_cast<std::uint32_t>(want.values.at(i, j, k)))
                    << (stable ? "stable, " : "cfl 0, ") << threads << " threads, node " << i << " " << j << " " << k;
            });
        }
    }
    // A NaN alone among zero vectors still refuses a stable step, before anything changes.
    Vf3D v;
    v.reset(m);
    v.at(30, 20, 65) = {0.0f, 0.0f, NAN};
    Ftn3DLocal phi;
    fill_function(phi, m, TAG_KNOWN, [](float x, float, float) { return x; });
    Evolve3D e;
    EXPECT_THROW(e.step(phi, v, default_cfl), MeshError);
    EXPECT_EQ(phi.values.at(30, 20, 65), m.coord_x(30));
}

// A pass updates slabs of z slices in place, one per thread, each slice from a copy made
// just before it and the slabs' neighbour slices copied before any thread starts: slabs
// of one slice (the neighbours another thread's slices or the z ghosts) and many slabs,
// against the plain passes, as first described and stable.
TEST(Evolve3D, SlabsOfSlicesOnManyThreadsMatchThePlainPasses) {
    const int shapes[][3] = {{700, 400, 3}, {600, 440, 2}, {128, 128, 100}};
    for (const auto& s : shapes) {
        const Mesh3D m(s[0], s[1], s[2], -1.0f, 1.0f, -0.8f, 0.6f, 0.0f, 0.5f, 0);
        auto fn = [](float x, float y, float z) { return x * y - 0.3f * z + 0.2f * x * x; };
        Vf3D v;
        v.reset(m);
        std::uint32_t seed = 4242;
        auto unit = [&] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0f; };
        for (int q = 0; q < v.vectors.count; ++q)
            if (q % 5 != 0) v.vectors.data[q] = {2 * unit() - 1, 2 * unit() - 1, 2 * unit() - 1};
        for (bool stable : {false, true}) {
            Ftn3DLocal want;
            fill_function(want, m, TAG_KNOWN, fn);
            int want_n = 1;
            if (stable) want_n = reference_stable_step(want, v, default_cfl);
            else reference_pass(want, v, std::min(std::min(m.dx, m.dy), m.dz), false);
            for (int threads : {1, 7}) {
                const WorkContext ctx(threads);
                Ftn3DLocal phi;
                fill_function(phi, m, TAG_KNOWN, fn);
                Evolve3D e;
                ASSERT_EQ(e.step(phi, v, stable ? default_cfl : 0.0f, ctx), want_n);
                for_each_node(m, [&](int i, int j, int k) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(phi.values.at(i, j, k)),
                              std::bit_cast<std::uint32_t>(want.values.at(i, j, k)))
                        << s[0] << "x" << s[1] << "x" << s[2] << (stable ? " stable, " : " cfl 0, ") << threads
                        << " threads, node " << i << " " << j << " " << k;
                });
            }
        }
    }
}

// Stops at the question after `asks` questions.
struct StopAfter : Interrupter {
    explicit StopAfter(int asks) : left(asks) {}
    bool wasInterrupted(int) override { return left.fetch_sub(1) <= 0; }
    std::atomic<int> left;
};

// Evolve keeps the velocity laid out from step to step for the same revision of the same
// field and lays it out again for anything else. A table of presses on one Evolve3D,
// each against a fresh evolve_step from the same values, bit for bit: repeated presses
// of one revision (cfl 0, then stable ones, whose layout needs the advection rate the
// first one did not take), a field changed in place under a new revision (same address,
// same vector array; other segments move), changes under revision 0, a field of other
// node counts and back, and a layout a Cancel cut short.
TEST(Evolve3D, KeptLayoutIsRemadeWhenTheVelocityChanges) {
    const Mesh3D ma(37, 29, 30, -1.0f, 1.0f, -0.6f, 0.9f, 0.0f, 1.2f, 0);
    const Mesh3D mb(20, 33, 24, 0.0f, 1.0f, 0.0f, 1.3f, -1.0f, 0.2f, 0);
    std::uint32_t seed = 2024;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    // Random vectors, zero on whole x-blocks of a row that move from draw to draw.
    auto draw = [&](Vf3D& v) {
        const int still = static_cast<int>(next() % 5);
        for (int i = 0; i < v.mesh.nx; ++i)
            for (int j = 0; j < v.mesh.ny; ++j)
                for (int k = 0; k < v.mesh.nz; ++k) {
                    const bool zero = (i / 8 + j + k + still) % 3 == 0;
                    v.at(i, j, k) = zero ? Vec3{0, 0, 0}
                                         : Vec3{(next() % 2001) / 1000.0f - 1, (next() % 2001) / 1000.0f - 1,
                                                (next() % 2001) / 1000.0f - 1};
                }
    };
    auto start = [](Ftn3DLocal& f, const Mesh3D& m) {
        fill_function(f, m, TAG_KNOWN, [](float x, float y, float z) { return x * y - 0.4f * z + 0.1f * x * z; });
    };
    Vf3D a, b;
    a.reset(ma);
    b.reset(mb);
    draw(a);
    draw(b);
    const Vec3* a_vectors = a.vectors.data;
    enum Change { none, redraw, redraw_unrevised, cancelled_layout };
    struct Press {
        bool on_b;
        Change change;
        float cfl;
    } presses[] = {
        {false, none, 0.0f},           {false, none, default_cfl},    {false, none, default_cfl},
        {false, redraw, default_cfl},  {false, none, 0.0f},           {false, none, default_cfl},
        {false, redraw_unrevised, default_cfl}, {false, redraw_unrevised, 0.0f}, {true, none, default_cfl},
        {true, none, default_cfl},     {false, redraw, default_cfl},  {false, cancelled_layout, default_cfl},
        {false, none, default_cfl},    {true, redraw, 0.0f},
    };
    for (int threads : {1, 3}) {
        const WorkContext ctx(threads);
        Ftn3DLocal phi_a, phi_b, want_a, want_b;
        start(phi_a, ma);
        start(want_a, ma);
        start(phi_b, mb);
        start(want_b, mb);
        std::uint64_t rev_a = new_velocity_revision(), rev_b = new_velocity_revision();
        Evolve3D e;
        int n = 0;
        for (const Press& p : presses) {
            Vf3D& v = p.on_b ? b : a;
            std::uint64_t& rev = p.on_b ? rev_b : rev_a;
            if (p.change != none) draw(v);
            if (p.change == redraw || p.change == cancelled_layout) rev = new_velocity_revision();
            const std::uint64_t given = p.change == redraw_unrevised ? 0 : rev;
            if (p.change == cancelled_layout) {
                StopAfter stop(3);
                EXPECT_THROW(e.lay_out({v, given}, true, ctx.with(stop)), Cancelled);
            }
            Ftn3DLocal& phi = p.on_b ? phi_b : phi_a;
            Ftn3DLocal& want = p.on_b ? want_b : want_a;
            ASSERT_EQ(e.step(phi, {v, given}, p.cfl, ctx), evolve_step(want, v, p.cfl, ctx));
            for_each_node(phi.mesh, [&](int i, int j, int k) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(phi.values.at(i, j, k)),
                          std::bit_cast<std::uint32_t>(want.values.at(i, j, k)))
                    << threads << " threads, press " << n << ", node " << i << " " << j << " " << k;
            });
            ++n;
        }
        ASSERT_EQ(a.vectors.data, a_vectors);  // changed in place throughout
    }
}

TEST(Velocity3D, NegatedGradientOfTheBandDistance) {
    // d = 2x - y + 0.5z on a band that covers i >= 2 only: central differences inside,
    // one-sided at the band's and the grid's edges, zero where no axis neighbour is band.
    const Mesh3D m(6, 5, 4, 0.0f, 1.25f, 0.0f, 1.0f, 0.0f, 0.75f, 0);  // spacings 0.25
    Ftn3DLocal d;
    fill_function(d, m, TAG_KNOWN, [](float x, float y, float z) { return 2 * x - y + 0.5f * z; });
    for_each_node(m, [&](int i, int j, int k) {
        if (i < 2) d.tags.at(i, j, k) = TAG_FAR;
    });
    d.tags.at(4, 2, 1) = TAG_TRIAL;  // trial nodes count as band
    d.name = "d";
    Vf3D v;
    make_velocity(d, v);
    EXPECT_STREQ(v.name.c_str(), "d gradient");
    for_each_node(m, [&](int i, int j, int k) {
        const Vec3 g = v.at(i, j, k);
        if (i < 2) {
            EXPECT_EQ(g.x, 0.0f);
            EXPECT_EQ(g.y, 0.0f);
            EXPECT_EQ(g.z, 0.0f);
            return;
        }
        EXPECT_EQ(g.x, -2.0f) << i << " " << j << " " << k;
        EXPECT_EQ(g.y, 1.0f);
        EXPECT_EQ(g.z, -0.5f);
    });
    // An isolated band node has no band neighbour on any axis.
    Ftn3DLocal lone;
    fill_function(lone, m, TAG_FAR, [](float x, float, float) { return x; });
    lone.tags.at(3, 2, 1) = TAG_KNOWN;
    make_velocity(lone, v);
    EXPECT_EQ(v.at(3, 2, 1).x, 0.0f);
    EXPECT_EQ(v.max_length(), 0.0f);
}

}  // namespace
}  // namespace lumenfold
