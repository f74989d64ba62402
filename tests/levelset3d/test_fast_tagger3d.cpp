#include "levelset3d/fast_tagger3d.h"

#include "fixtures3d.h"
#include "levelset3d/local_distance3d.h"
#include "model/errors.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace lumenfold
