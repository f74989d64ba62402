#include "levelset3d/smooth_flow3d.h"

#include "common/heavy.h"
#include "fixtures3d.h"
#include "levelset3d/evolve3d.h"
#include "levelset3d/fast_tagger3d.h"
#include "levelset3d/local_distance3d.h"
#include "model/errors.h"
#include "model/sample_clouds.h"
#include "scene/surface_export.h"
#include "zero_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace lumenfold {
namespace {

using test3d::cube_mesh;
using test3d::for_each_node;

// The radius where phi changes sign along the +x axis through the centre node.
float radius_on_x_axis(const Ftn3D& phi) {
    const Mesh3D& m = phi.mesh;
    const int j = m.ny / 2, k = m.nz / 2;
    for (int i = m.nx / 2; i + 1 < m.nx; ++i) {
        const float a = phi.values.at(i, j, k), b = phi.values.at(i + 1, j, k);
        if ((a < 0) != (b < 0)) return m.coord_x(i) + a / (a - b) * m.dx;
    }
    return -1;
}

// phi = r - R on every node, a constant distance weight d and no convection: the sphere
// must shrink by mean-curvature motion, 2 d / R per unit time (the descent of the weighted
// area), and stay a sphere.
TEST(SmoothFlow3D, ASphereShrinksByTheWeightedMeanCurvature) {
    const Mesh3D m = cube_mesh(49);  // the centre is a node
    const float R = 0.5f, d = 0.05f;
    Ftn3DLocal phi, dist;
    test3d::fill_function(phi, m, TAG_OUTSIDE,
                          [&](float x, float y, float z) { return std::sqrt(x * x + y * y + z * z) - R; });
    test3d::fill_function(dist, m, TAG_KNOWN, [&](float, float, float) { return d; });
    Vf3D v;
    v.reset(m);
    SmoothFlow3D flow;
    float r = radius_on_x_axis(phi);
    for (int press = 0; press < 5; ++press) {
        const int n = flow.press(phi, v, dist);
        // (dt / n) d * 6 / h^2 <= 0.9 with dt = h, and n - 1 would not do.
        const double rate = double(d) * 6.0 / (double(m.dx) * m.dx);
        EXPECT_LE(substep_time(m.dx, n) * rate, double(0.9f));
        EXPECT_GT(substep_time(m.dx, n - 1) * rate, double(0.9f));
        const float now = radius_on_x_axis(phi);
        const float expected = 2 * d / r * m.dx;
        EXPECT_NEAR(r - now, expected, 0.15f * expected) << "press " << press;
        r = now;
    }
    EXPECT_EQ(test3d::zero_surface(phi).pieces, 1);
}

// The right-hand side is odd in phi, so the flow of -phi is exactly -(flow of phi): the
// positive-outside 3D function and a negative-outside one move their zero set alike.
TEST(SmoothFlow3D, NegatingPhiNegatesTheResultBitForBit) {
    Vec3Array pts;
    make_cloud("torus", 3000, 5, pts);
    const Mesh3D m(40, 36, 24, -1, 1, -1, 1, -0.5f, 0.5f, 0);  // unequal spacings and a cut-off box
    Ftn3DLocal dist, a, b;
    compute_local_distance(pts, m, dist);
    fast_tag(dist, a);
    fast_tag(dist, b);
    for (std::size_t c = 0; c < b.values.cell_count(); ++c) b.values.data[c] = -b.values.data[c];
    Vf3D v;
    make_velocity(dist, v);
    smooth_press(a, v, dist);
    smooth_press(b, v, dist);
    for_each_node(m, [&](int i, int j, int k) {
        ASSERT_EQ(a.values.at(i, j, k), -b.values.at(i, j, k)) << i << " " << j << " " << k;
    });
}

// The same bits with 1, 2, 3 and 7 threads; only band nodes change.
TEST(SmoothFlow3D, ThreadCountsGiveTheSameBitsAndFarNodesKeepTheirValues) {
    Vec3Array pts;
    make_cloud("dinosaur", 20000, 1, pts);
    const Mesh3D m = cube_mesh(64);
    Ftn3DLocal dist, start;
    compute_local_distance(pts, m, dist);
    fast_tag(dist, start);
    Vf3D v;
    make_velocity(dist, v);
    std::vector<float> reference;
    for (unsigned threads : {1u, 2u, 3u, 7u}) {
        Ftn3DLocal phi;
        fast_tag(dist, phi);
        const WorkContext ctx(static_cast<int>(threads));
        SmoothFlow3D flow;
        for (int press = 0; press < 2; ++press) flow.press(phi, v, dist, {}, ctx);
        if (reference.empty()) {
            reference.assign(phi.values.data, phi.values.data + phi.values.cell_count());
            long moved = 0;
            for_each_node(m, [&](int i, int j, int k) {
                if (dist.tags.at(i, j, k) == TAG_FAR) {
                    ASSERT_EQ(phi.values.at(i, j, k), start.values.at(i, j, k));
                } else if (phi.values.at(i, j, k) != start.values.at(i, j, k)) {
                    ++moved;
                }
            });
            EXPECT_GT(moved, 1000);
            continue;
        }
        ASSERT_EQ(std::memcmp(reference.data(), phi.values.data, reference.size() * sizeof(float)), 0) << threads;
    }
}

// A band over the whole grid, its border included, with a winding zero set and a small,
// varying weight: enough nodes for 7 threads (slabs of a few planes each, border nodes in
// every slab); the same bits on 1, 2, 3 and 7 threads.
TEST(SmoothFlow3D, AGridWideBandGivesTheSameBitsOnAnyThreadCount) {
    const Mesh3D m(49, 45, 52, -1, 1, -1, 1, -1, 1, 0);
    Ftn3DLocal start, dist;
    test3d::fill_function(start, m, TAG_OUTSIDE, [](float x, float y, float z) {
        return std::sin(5 * x) * std::sin(4 * y + 0.3f) * std::cos(3 * z) + 0.1f * z;
    });
    test3d::fill_function(dist, m, TAG_KNOWN, [&](float x, float y, float z) {
        return m.dx * (0.4f + 0.3f * std::sin(2 * x + y - z));
    });
    Vf3D v;
    v.reset(m);
    for_each_node(m, [&](int i, int j, int k) {
        const float c = -0.3f * m.dx * std::cos(2 * m.coord_x(i) + m.coord_y(j) - m.coord_z(k));
        v.at(i, j, k) = Vec3{2 * c, c, -c};
    });
    std::vector<float> reference;
    for (int threads : {1, 2, 3, 7}) {
        Ftn3DLocal phi;
        phi.reset(m);
        std::memcpy(phi.values.data, start.values.data, start.values.cell_count() * sizeof(float));
        const WorkContext ctx(threads);
        SmoothFlow3D flow;
        for (int press = 0; press < 2; ++press) flow.press(phi, v, dist, {}, ctx);
        if (reference.empty()) {
            reference.assign(phi.values.data, phi.values.data + phi.values.cell_count());
            EXPECT_NE(std::memcmp(reference.data(), start.values.data, reference.size() * sizeof(float)), 0);
            continue;
        }
        ASSERT_EQ(std::memcmp(reference.data(), phi.values.data, reference.size() * sizeof(float)), 0) << threads;
    }
}

// A sign function that a sealed fill gives: outside where the true surface says so and the
// distance to the samples is at least a spacing, inside elsewhere; +-d in the band, the
// band limit outside it.
template <class Side>
void sealed_start(const Ftn3DLocal& dist, Ftn3DLocal& phi, Side side) {
    const Mesh3D& m = dist.mesh;
    phi.reset(m);
    const float limit = 3 * std::max(std::max(m.dx, m.dy), m.dz);
    for_each_node(m, [&](int i, int j, int k) {
        const bool band = dist.tags.at(i, j, k) != TAG_FAR;
        const float d = band ? dist.values.at(i, j, k) : limit;
        const bool out = side(m.coord_x(i), m.coord_y(j), m.coord_z(k)) > 0 && d >= m.dx;
        phi.values.at(i, j, k) = out ? d : -d;
        phi.tags.at(i, j, k) = dist.tags.at(i, j, k);
    });
}

// Crossing points of phi's zero set on grid edges (x, then y, then z edges).
std::vector<Vec3> crossings(const Ftn3D& phi) {
    std::vector<Vec3> out;
    test3d::for_each_crossing(phi, [&](Vec3 p, int, int, int, int, int, int) { out.push_back(p); });
    return out;
}

// Largest |r - R| over the zero set's crossing points.
float zero_set_offset(const Ftn3D& phi, float R) {
    float worst = 0;
    for (const Vec3& p : crossings(phi))
        worst = std::max(worst, std::fabs(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) - R));
    return worst;
}

// Random samples of a sphere leave holes of several spacings: 5000 points at 128^3 (and,
// in the sanitizer build, the same points per spacing squared, 1250 at 64^3). 20 presses
// of the smooth flow keep one closed surface whose zero set stays within a spacing of the
// sphere, nearer than 20 presses of Evolve's convection from the same start.
TEST(SmoothFlow3D, ASparselySampledSphereStaysOneClosedSurfaceNearTheSphere) {
    struct Case {
        int count, n;
        long faces;  // a sphere of radius 0.7, not a speck
    } cases[] = {{5000, 128, 40000}, {1250, 64, 9000}};
    for (const Case& c : cases) {
        if (c.n > 64 && !testing::heavy_cases_run) {
            std::printf("(5000 points at 128^3: in the Release build only)\n");
            continue;
        }
        Vec3Array pts;
        make_cloud("sphere", c.count, 1, pts);
        const Mesh3D m = cube_mesh(c.n);
        Ftn3DLocal dist, phi, convected;
        compute_local_distance(pts, m, dist);
        auto sphere = [](float x, float y, float z) { return std::sqrt(x * x + y * y + z * z) - 0.7f; };
        sealed_start(dist, phi, sphere);
        sealed_start(dist, convected, sphere);
        Vf3D v;
        make_velocity(dist, v);
        SmoothFlow3D flow;
        Evolve3D evolve;
        for (int press = 0; press < 20; ++press) {
            flow.press(phi, v, dist);
            evolve.step(convected, v);
        }
        const test3d::ZeroSurface s = test3d::zero_surface(phi);
        EXPECT_EQ(s.pieces, 1) << c.count;
        EXPECT_EQ(s.boundary_edges, 0) << c.count;
        EXPECT_GT(s.faces, c.faces) << c.count;
        EXPECT_LE(zero_set_offset(phi, 0.7f), m.dx) << c.count;
        // Convection pulls the zero set onto the samples and lets it sag between them: it
        // lies farther from the sphere than the smooth flow's.
        EXPECT_LT(zero_set_offset(phi, 0.7f), zero_set_offset(convected, 0.7f)) << c.count;
        std::printf("%d points at %d^3: zero set within %.2f spacings of the sphere (convection %.2f)\n", c.count, c.n,
                    zero_set_offset(phi, 0.7f) / m.dx, zero_set_offset(convected, 0.7f) / m.dx);
    }
}

// How far apart the zero sets of two functions on one mesh lie, measured along grid lines:
// for each crossing of either on a grid line within 45 degrees of the sphere's normal,
// the distance to the other's nearest crossing on the same line, times the cosine of that
// angle (the distance along the normal). The largest such distance.
float zero_set_gap_on_sphere(const Ftn3D& f, const Ftn3D& g) {
    const Mesh3D& m = f.mesh;
    struct Crossing {
        int axis;
        long line;
        float s, cosine;
    };
    auto collect = [&](const Ftn3D& phi) {
        std::vector<Crossing> out;
        const float h[3] = {m.dx, m.dy, m.dz};
        for_each_node(m, [&](int i, int j, int k) {
            const int idx[3] = {i, j, k};
            const float a = phi.values.at(i, j, k);
            for (int e = 0; e < 3; ++e) {
                int n2[3] = {i, j, k};
                ++n2[e];
                if (n2[0] >= m.nx || n2[1] >= m.ny || n2[2] >= m.nz) continue;
                const float b = phi.values.at(n2[0], n2[1], n2[2]);
                if ((a < 0) == (b < 0)) continue;
                float p[3] = {m.coord_x(i), m.coord_y(j), m.coord_z(k)};
                p[e] += a / (a - b) * h[e];
                const float r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                const long line = static_cast<long>(idx[(e + 1) % 3]) * 65536 + idx[(e + 2) % 3];
                out.push_back(Crossing{e, line, p[e], std::fabs(p[e]) / r});
            }
        });
        return out;
    };
    const std::vector<Crossing> a = collect(f), b = collect(g);
    auto one_way = [](const std::vector<Crossing>& from, const std::vector<Crossing>& to) {
        std::unordered_map<long, std::vector<float>> lines;
        for (const Crossing& c : to) lines[c.line * 3 + c.axis].push_back(c.s);
        float worst = 0;
        for (const Crossing& c : from) {
            if (c.cosine < 0.7071f) continue;
            float best = INFINITY;
            for (float s : lines[c.line * 3 + c.axis]) best = std::min(best, std::fabs(s - c.s));
            worst = std::max(worst, best * c.cosine);
        }
        return worst;
    };
    return std::max(one_way(a, b), one_way(b, a));
}

// Where the samples are dense the curvature term, weighted by a distance near zero,
// changes little: after Fast Tagging and 5 presses each, the zero sets of the smooth flow
// and of Evolve lie within half a spacing of each other.
TEST(SmoothFlow3D, OnADenseSphereItAgreesWithConvection) {
    Vec3Array pts;
    make_cloud("sphere", 40000, 3, pts);
    const Mesh3D m = cube_mesh(64);
    Ftn3DLocal dist, smooth, convected;
    compute_local_distance(pts, m, dist);
    fast_tag(dist, smooth);
    fast_tag(dist, convected);
    Vf3D v;
    make_velocity(dist, v);
    SmoothFlow3D flow;
    Evolve3D evolve;
    for (int press = 0; press < 5; ++press) {
        flow.press(smooth, v, dist);
        evolve.step(convected, v);
    }
    ASSERT_GT(crossings(smooth).size(), 6000u);
    EXPECT_EQ(test3d::zero_surface(smooth).pieces, 1);
    const float gap = zero_set_gap_on_sphere(smooth, convected);
    EXPECT_GT(gap, 0.0f);  // the curvature term did act
    EXPECT_LE(gap, 0.5f * m.dx);
}

// With a zero distance weight only the convection is left, and it is Evolve's own
// sub-stepped upwind step with the border rule: same sub-step count, same bits (the box
// cuts the dinosaur's band at the top of z, so border nodes are in the band).
TEST(SmoothFlow3D, WithoutTheDistanceWeightItIsEvolveBitForBit) {
    Vec3Array pts;
    make_cloud("dinosaur", 20000, 2, pts);
    const Mesh3D m(44, 40, 36, -1, 1, -1, 1, -1, 0.5f, 0);
    Ftn3DLocal dist, no_weight, a, b;
    compute_local_distance(pts, m, dist);
    no_weight.reset(m);
    std::memcpy(no_weight.tags.data, dist.tags.data, dist.tags.cell_count());
    fast_tag(dist, a);
    fast_tag(dist, b);
    Vf3D v;
    make_velocity(dist, v);
    SmoothFlow3D flow;
    Evolve3D evolve;
    for (int press = 0; press < 4; ++press) {
        EXPECT_EQ(flow.press(a, v, no_weight), evolve.step(b, v));
        ASSERT_EQ(std::memcmp(a.values.data, b.values.data, a.values.cell_count() * sizeof(float)), 0) << press;
    }
}

// What a binary PLY written by write_band_isosurface_ply holds: its faces, the edges used
// by one face only, and the connected pieces of its faces.
struct PlyCounts {
    long faces = 0, boundary_edges = 0, pieces = 0;
};
PlyCounts read_ply_counts(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t body = all.find("end_header\n") + 11;
    auto count_of = [&](const char* element) {
        const std::size_t at = all.find(element);
        return at < body ? std::stol(all.substr(at + std::strlen(element))) : 0L;
    };
    const long vertices = count_of("element vertex "), faces = count_of("element face ");
    long floats = 0;  // per vertex
    for (std::size_t at = all.find("property float"); at < body; at = all.find("property float", at + 1)) ++floats;
    const char* f = all.data() + body + vertices * floats * 4;
    std::vector<long> parent(static_cast<std::size_t>(vertices));
    std::iota(parent.begin(), parent.end(), 0L);
    auto root = [&](long a) {
        while (parent[static_cast<std::size_t>(a)] != a)
            a = parent[static_cast<std::size_t>(a)] =
                parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(a)])];
        return a;
    };
    std::map<std::pair<int, int>, int> edges;
    std::vector<bool> used(static_cast<std::size_t>(vertices));
    for (long t = 0; t < faces; ++t) {
        const int n = static_cast<unsigned char>(*f++);
        std::vector<int> v(static_cast<std::size_t>(n));
        std::memcpy(v.data(), f, 4 * static_cast<std::size_t>(n));
        f += 4 * n;
        for (int e = 0; e < n; ++e) {
            const int a = v[static_cast<std::size_t>(e)], b = v[static_cast<std::size_t>((e + 1) % n)];
            ++edges[{std::min(a, b), std::max(a, b)}];
            parent[static_cast<std::size_t>(root(a))] = root(b);
            used[static_cast<std::size_t>(a)] = true;
        }
    }
    PlyCounts c;
    c.faces = faces;
    for (const auto& [edge, uses] : edges) c.boundary_edges += uses == 1;
    for (long a = 0; a < vertices; ++a) c.pieces += used[static_cast<std::size_t>(a)] && root(a) == a;
    return c;
}

// Our dinosaur where the mesh is finer than its samples (200^3 and 256^3, in the Release
// build only: too slow for the sanitizer build, and a coarser scaled-down case is no
// stand-in, since there the flow retracts the thin legs and tail): after Fast Tagging and
// 10 presses of the smooth flow the exported surface is one closed piece (no edge used by
// one face only) with at least 70 % of the faces it had after Fast Tagging, and no cell
// with a corner outside the band has a sign change (the rim keeps its signs: the curvature
// term retracts the tail's tip to there at 256^3).
TEST(SmoothFlow3D, OurDinosaurStaysOneClosedSurfaceOnFineMeshes) {
    struct Case {
        int count, n;
        bool heavy;
    } cases[] = {{40000, 200, true}, {40000, 256, true}};
    const std::string ply =
        (std::filesystem::temp_directory_path() / ("lumenfold_smooth_dino_" + std::to_string(::getpid()) + ".ply"))
            .string();
    for (const Case& c : cases) {
        if (c.heavy && !testing::heavy_cases_run) {
            std::printf("(40000 points at %d^3: in the Release build only)\n", c.n);
            continue;
        }
        Vec3Array pts;
        make_cloud("dinosaur", c.count, 1, pts);
        const Mesh3D m = cube_mesh(c.n);
        Ftn3DLocal dist, phi;
        compute_local_distance(pts, m, dist);
        ASSERT_TRUE(fast_tag(dist, phi).inside_found);
        write_band_isosurface_ply(ply, phi);
        const PlyCounts tagged = read_ply_counts(ply);
        ASSERT_EQ(tagged.pieces, 1);
        Vf3D v;
        make_velocity(dist, v);
        SmoothFlow3D flow;
        for (int press = 0; press < 10; ++press) flow.press(phi, v, dist);
        write_band_isosurface_ply(ply, phi);
        const PlyCounts after = read_ply_counts(ply);
        EXPECT_EQ(after.pieces, 1) << c.n;
        EXPECT_EQ(after.boundary_edges, 0) << c.n;
        EXPECT_GE(after.faces, 0.7 * static_cast<double>(tagged.faces)) << c.n;
        EXPECT_LE(after.faces, 1.3 * static_cast<double>(tagged.faces)) << c.n;
        long rim_crossings = 0;
        for_each_node(m, [&](int i, int j, int k) {
            if (i + 1 >= m.nx || j + 1 >= m.ny || k + 1 >= m.nz) return;
            bool neg = false, pos = false, far = false;
            for (int a = 0; a < 8; ++a) {
                const int x = i + (a & 1), y = j + (a >> 1 & 1), z = k + (a >> 2 & 1);
                (phi.values.at(x, y, z) < 0 ? neg : pos) = true;
                far = far || dist.tags.at(x, y, z) == TAG_FAR;
            }
            rim_crossings += far && neg && pos;
        });
        EXPECT_EQ(rim_crossings, 0) << c.n;
        std::printf("dinosaur %d points at %d^3: %ld faces after Fast Tagging, %ld after 10 presses, %ld pieces\n",
                    c.count, c.n, tagged.faces, after.faces, after.pieces);
    }
    std::filesystem::remove(ply);
}

// Progress and Cancel: an interrupter that never stops is asked once per sub-step, the
// last time at 100 %, and changes no bit; one that stops at its second question makes the
// press throw Cancelled after the first sub-step, as Evolve3D: band nodes moved, far
// nodes as they were, and not the whole press done.
struct Questions : Interrupter {
    int stop_at = 0;  // 0: never
    int asked = 0, starts = 0, ends = 0, last = -1;
    void start(const char*) override { ++starts; }
    void end() override { ++ends; }
    bool wasInterrupted(int percent) override {
        last = percent;
        return ++asked == stop_at;
    }
};

TEST(SmoothFlow3D, ReportsProgressAndStopsBetweenSubSteps) {
    Vec3Array pts;
    make_cloud("torus", 3000, 5, pts);
    const Mesh3D m(40, 36, 24, -1, 1, -1, 1, -0.5f, 0.5f, 0);
    Ftn3DLocal dist, start, plain, asked;
    compute_local_distance(pts, m, dist);
    fast_tag(dist, start);
    fast_tag(dist, plain);
    fast_tag(dist, asked);
    Vf3D v;
    make_velocity(dist, v);
    const std::size_t cells = start.values.cell_count();
    const int n = smooth_press(plain, v, dist);
    ASSERT_GT(n, 2);
    Questions never;
    EXPECT_EQ(smooth_press(asked, v, dist, {}, WorkContext(3, &never)), n);
    EXPECT_EQ(never.asked, n);
    EXPECT_EQ(never.last, 100);
    EXPECT_EQ(never.starts, 1);
    EXPECT_EQ(never.ends, 1);
    EXPECT_EQ(std::memcmp(plain.values.data, asked.values.data, cells * sizeof(float)), 0);

    Ftn3DLocal stopped;
    fast_tag(dist, stopped);
    Questions second;
    second.stop_at = 2;
    EXPECT_THROW(smooth_press(stopped, v, dist, {}, WorkContext(3, &second)), Cancelled);
    EXPECT_EQ(second.asked, 2);
    EXPECT_EQ(second.ends, 1);
    EXPECT_NE(std::memcmp(start.values.data, stopped.values.data, cells * sizeof(float)), 0);
    EXPECT_NE(std::memcmp(plain.values.data, stopped.values.data, cells * sizeof(float)), 0);
    for_each_node(m, [&](int i, int j, int k) {
        if (dist.tags.at(i, j, k) == TAG_FAR) {
            ASSERT_EQ(stopped.values.at(i, j, k), start.values.at(i, j, k));
        }
    });
}

TEST(SmoothFlow3D, RefusesMismatchedInputsBeforeChangingAnything) {
    const Mesh3D m = cube_mesh(8), other = cube_mesh(9);
    Ftn3DLocal phi, dist, small;
    test3d::fill_function(phi, m, TAG_OUTSIDE, [](float x, float, float) { return x; });
    test3d::fill_function(dist, m, TAG_KNOWN, [](float, float, float) { return 0.1f; });
    test3d::fill_function(small, other, TAG_KNOWN, [](float, float, float) { return 0.1f; });
    Vf3D v, wrong;
    v.reset(m);
    wrong.reset(other);
    const std::vector<float> before(phi.values.data, phi.values.data + phi.values.cell_count());
    SmoothFlowOptions bad_cfl;
    bad_cfl.cfl = 0;
    EXPECT_THROW(smooth_press(phi, wrong, dist), MeshError);
    EXPECT_THROW(smooth_press(phi, v, small), MeshError);
    EXPECT_THROW(smooth_press(phi, v, dist, bad_cfl), MeshError);
    EXPECT_EQ(std::memcmp(before.data(), phi.values.data, before.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace lumenfold
