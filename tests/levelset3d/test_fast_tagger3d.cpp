#include "levelset3d/fast_tagger3d.h"

#include "fixtures3d.h"
#include "levelset3d/local_distance3d.h"
#include "model/errors.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace lumenfold {
namespace {

using test3d::cube_mesh;
using test3d::for_each_node;
using test3d::node_radius;
using test3d::set_points;

struct SignedSphere {
    static constexpr float radius = 0.55f;
    Mesh3D mesh = cube_mesh(33);
    Ftn3DLocal distance, signed_fn;
    SignedSphere() {
        Vec3Array pts;
        set_points(pts, test3d::sphere_cloud(12000, radius));
        compute_local_distance(pts, mesh, distance);
        fast_tag(distance, signed_fn);
    }
};

TEST(FastTagger3D, DenseSphereSignsTheBandByItsSide) {
    SignedSphere s;
    const Mesh3D& m = s.mesh;
    const float h = m.dx, limit = 3.0f * h;
    int outside = 0, inside = 0;
    for_each_node(m, [&](int i, int j, int k) {
        const float r = node_radius(m, i, j, k);
        const std::uint8_t src = s.distance.tags.at(i, j, k), tag = s.signed_fn.tags.at(i, j, k);
        const float d = s.distance.values.at(i, j, k), v = s.signed_fn.values.at(i, j, k);
        if (src == TAG_FAR) {
            EXPECT_EQ(tag, TAG_FAR);
            // Far regions: the band limit with the sign of their side.
            EXPECT_EQ(v, r > SignedSphere::radius ? limit : -limit) << i << " " << j << " " << k;
            return;
        }
        EXPECT_EQ(std::fabs(v), d);  // band magnitudes are the distances, bit for bit
        if (src == TAG_TRIAL) {
            EXPECT_EQ(tag, TAG_TRIAL);
        }
        if (std::fabs(r - SignedSphere::radius) <= h) return;  // near the data either side may hold
        if (r > SignedSphere::radius) {
            EXPECT_GT(v, 0.0f) << i << " " << j << " " << k;
            if (src == TAG_KNOWN) {
                EXPECT_EQ(tag, TAG_OUTSIDE);
                ++outside;
            }
        } else {
            EXPECT_LT(v, 0.0f) << i << " " << j << " " << k;
            if (src == TAG_KNOWN) {
                EXPECT_EQ(tag, TAG_INSIDE);
                ++inside;
            }
        }
    });
    EXPECT_GT(outside, 500);
    EXPECT_GT(inside, 500);
}

TEST(FastTagger3D, NameAndSourceAreKept) {
    SignedSphere s;
    EXPECT_STREQ(s.signed_fn.name.c_str(), " signed ");
    Ftn3DLocal named;
    s.distance.name = "dist";
    fast_tag(s.distance, named);
    EXPECT_STREQ(named.name.c_str(), "dist signed ");
    EXPECT_EQ(named.mesh.nx, s.mesh.nx);
    // The source is only read.
    for_each_node(s.mesh, [&](int i, int j, int k) { ASSERT_LE(s.distance.tags.at(i, j, k), TAG_KNOWN); });
}

TEST(FastTagger3D, NoBandMarksTheCornerOutsideAndEverythingPositive) {
    Vec3Array none;
    Ftn3DLocal d, t;
    compute_local_distance(none, cube_mesh(4), d);
    fast_tag(d, t);
    for_each_node(t.mesh, [&](int i, int j, int k) {
        EXPECT_EQ(t.tags.at(i, j, k), i + j + k == 0 ? TAG_OUTSIDE : TAG_FAR);
        EXPECT_GT(t.values.at(i, j, k), 0.0f);
    });
}

TEST(FastTagger3D, SingleNodeAxisFloodsNothing) {
    // A band function made by hand on a 1-node-thick grid: every band node ends inside.
    const Mesh3D m(5, 4, 1, 0, 1, 0, 1, 0, 0, 0);
    Ftn3DLocal d, t;
    d.reset(m);
    for_each_node(m, [&](int i, int j, int k) {
        d.values.at(i, j, k) = 0.5f;
        d.tags.at(i, j, k) = (i + j) % 2 ? TAG_KNOWN : (i == 0 ? TAG_FAR : TAG_TRIAL);
    });
    fast_tag(d, t);
    for_each_node(m, [&](int i, int j, int k) {
        const std::uint8_t src = d.tags.at(i, j, k);
        if (src == TAG_FAR) return;
        EXPECT_EQ(t.values.at(i, j, k), -0.5f);
        EXPECT_EQ(t.tags.at(i, j, k), src == TAG_KNOWN ? TAG_INSIDE : TAG_TRIAL);
    });
}

TEST(FastTagger3D, RefusesWhatIsNotABandDistance) {
    SignedSphere s;
    Ftn3DLocal again;
    EXPECT_THROW(fast_tag(s.signed_fn, again), ValueError);  // already signed: tags 3 and 5
    EXPECT_THROW(fast_tag(s.distance, s.distance), ValueError);
    Ftn3DLocal empty, out;  // default mesh 11^3 with no arrays
    EXPECT_THROW(fast_tag(empty, out), MeshError);
}

// `count` uniformly random points on a sphere (seeded): samples that leave holes.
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

struct Tagged {
    Ftn3DLocal distance, signed_fn;
    TagSummary summary;
    Tagged(const std::vector<Vec3>& cloud, const Mesh3D& m, float barrier) {
        Vec3Array pts;
        set_points(pts, cloud);
        compute_local_distance(pts, m, distance);
        summary = fast_tag(distance, signed_fn, barrier);
    }
};

bool same_bits(const Ftn3DLocal& a, const Ftn3DLocal& b) {
    bool same = true;
    for_each_node(a.mesh, [&](int i, int j, int k) {
        same &=
            std::bit_cast<std::uint32_t>(a.values.at(i, j, k)) == std::bit_cast<std::uint32_t>(b.values.at(i, j, k)) &&
            a.tags.at(i, j, k) == b.tags.at(i, j, k);
    });
    return same;
}

TEST(FastTaggerClosing, SparseSpheresGetTheirInsideBackWhereTheFloodLeaks) {
    // Radius 0.7 on 40^3 over [-1, 1]^3 (spacing 0.051): 1500 and 3000 random points leave
    // holes of more than a spacing, the flood as first described slips in and the centre
    // ends outside; the closing seals them. Band nodes well away from the sphere (more than
    // 1.5 spacings) then carry their side's sign.
    const Mesh3D m = cube_mesh(40);
    const float h = m.dx;
    for (int count : {1500, 3000})
        for (unsigned seed : {1u, 2u}) {
            const std::vector<Vec3> cloud = random_sphere(count, 0.7f, seed * 31 + count);
            Tagged first(cloud, m, 1.0f), closed(cloud, m, 0.0f);
            EXPECT_FALSE(first.summary.inside_found) << count << " points, seed " << seed;
            EXPECT_GT(first.signed_fn.values.at(20, 20, 20), 0.0f);  // the fault the closing repairs
            ASSERT_TRUE(closed.summary.inside_found) << count << " points, seed " << seed;
            EXPECT_GT(closed.summary.barrier, 1.0f);
            EXPECT_LT(closed.signed_fn.values.at(20, 20, 20), 0.0f);
            int wrong = 0, checked = 0;
            for_each_node(m, [&](int i, int j, int k) {
                const float r = node_radius(m, i, j, k);
                if (closed.distance.tags.at(i, j, k) == TAG_FAR || std::fabs(r - 0.7f) < 1.5f * h) return;
                ++checked;
                wrong += (closed.signed_fn.values.at(i, j, k) < 0) != (r < 0.7f);
            });
            EXPECT_GT(checked, 1000);
            EXPECT_EQ(wrong, 0) << count << " points, seed " << seed;
            EXPECT_EQ(closed.summary.inside + closed.summary.outside, closed.summary.band);
            EXPECT_GT(closed.summary.inside, 1000);
        }
}

TEST(FastTaggerClosing, AnInsideFoundAsFirstDescribedChangesNothing) {
    // A dense sphere (12000 points) and an open sheet (no inside at any barrier): the
    // automatic choice gives the flood as first described, bit for bit.
    const Mesh3D m = cube_mesh(33);
    std::vector<Vec3> sheet;
    for (int a = 0; a < 80; ++a)
        for (int b = 0; b < 80; ++b) sheet.push_back(Vec3{-0.9f + a * 0.0225f, -0.9f + b * 0.0225f, 0.1f});
    struct Case {
        std::vector<Vec3> cloud;
        bool inside;
    } cases[] = {{test3d::sphere_cloud(12000, 0.55f), true}, {sheet, false}};
    for (const Case& c : cases) {
        Tagged first(c.cloud, m, 1.0f), automatic(c.cloud, m, 0.0f);
        EXPECT_EQ(automatic.summary.inside_found, c.inside);
        EXPECT_EQ(automatic.summary.barrier, 1.0f);
        EXPECT_TRUE(same_bits(first.signed_fn, automatic.signed_fn));
    }
    // A barrier outside [1, 16] (other than 0, automatic) is refused.
    Tagged t(test3d::sphere_cloud(500, 0.5f), cube_mesh(9), 1.0f);
    Ftn3DLocal out;
    for (float bad : {0.5f, -1.0f, 17.0f, NAN}) EXPECT_THROW(fast_tag(t.distance, out, bad), ValueError) << bad;
}

TEST(FastTaggerClosing, AFixedBarrierIsUsedAsGiven) {
    // --barrier 2 on a cloud the flood as first described signs: still the barrier 2
    // closing, which keeps the inside (the same sign well away from the points).
    const Mesh3D m = cube_mesh(33);
    const std::vector<Vec3> cloud = test3d::sphere_cloud(12000, 0.55f);
    Tagged first(cloud, m, 1.0f), two(cloud, m, 2.0f);
    EXPECT_EQ(two.summary.barrier, 2.0f);
    EXPECT_TRUE(two.summary.inside_found);
    EXPECT_EQ(two.signed_fn.values.at(16, 16, 16), first.signed_fn.values.at(16, 16, 16));
    EXPECT_LT(two.signed_fn.values.at(16, 16, 16), 0.0f);
}

}  // namespace
}  // namespace lumenfold
