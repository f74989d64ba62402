#include "levelset3d/fast_tagger3d.h"

#include "common/heavy.h"
#include "fixtures3d.h"
#include "levelset3d/evolve3d.h"
#include "levelset3d/local_distance3d.h"
#include "levelset3d/smooth_flow3d.h"
#include "model/errors.h"
#include "model/sample_clouds.h"
#include "zero_surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <limits>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace lumenfold {
namespace {

using test3d::cube_mesh;
using test3d::for_each_crossing;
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

// A band function made by hand with many distances exactly at the barrier (and one float
// below it), against a plain node-by-node flood written here: the seeds as described (the
// highest band node scanning down from the top corner, indices 0 excluded; for every
// barrier but 1 also each other piece's first node in that scan, or, with no such node,
// (0, 0, 0) and what it may enter beside it), the band's sides from what the flood
// reached and the far regions' from whether they touch it.
struct HandBand {
    Mesh3D m;
    Ftn3DLocal d;
    HandBand(int nx, int ny, int nz, unsigned seed, const std::function<bool(int, int, int)>& may_be_band)
        : m(nx, ny, nz, 0, float(nx - 1), 0, float(ny - 1), 0, float(nz - 1), 0) {  // spacing 1
        d.reset(m);
        std::mt19937 rng(seed);
        const float levels[] = {0.25f, 0.5f, std::nextafter(1.0f, 0.0f), 1.0f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f};
        for_each_node(m, [&](int i, int j, int k) {
            const unsigned r = rng() % 10;
            d.tags.at(i, j, k) = !may_be_band(i, j, k) || r < 3 ? TAG_FAR : r < 5 ? TAG_TRIAL : TAG_KNOWN;
            d.values.at(i, j, k) = levels[rng() % 9];
        });
    }

    // The signed function a flood with barrier 1 (one spacing) gives, from the seeds above.
    void expected(bool piece_seeds, Ftn3DLocal& e) const {
        const int nx = m.nx, ny = m.ny, nz = m.nz;
        auto id = [&](int i, int j, int k) { return (static_cast<std::size_t>(i) * ny + j) * nz + k; };
        auto band = [&](int i, int j, int k) { return d.tags.at(i, j, k) != TAG_FAR; };
        auto each_neighbour = [&](int i, int j, int k, auto&& f) {
            const int c[3] = {i, j, k}, n[3] = {nx, ny, nz};
            for (int a = 0; a < 3; ++a)
                for (int s : {1, -1}) {
                    int e[3] = {c[0], c[1], c[2]};
                    e[a] += s;
                    if (e[a] >= 0 && e[a] < n[a]) f(e[0], e[1], e[2]);
                }
        };
        // Face-connected sets of nodes with `in` true, from `start`.
        auto fill = [&](std::vector<int>& label, int value, std::vector<std::array<int, 3>> todo, auto&& in) {
            for (const auto& c : todo) label[id(c[0], c[1], c[2])] = value;
            while (!todo.empty()) {
                const auto c = todo.back();
                todo.pop_back();
                each_neighbour(c[0], c[1], c[2], [&](int i, int j, int k) {
                    if (label[id(i, j, k)] != 0 || !in(i, j, k)) return;
                    label[id(i, j, k)] = value;
                    todo.push_back({i, j, k});
                });
            }
        };
        std::vector<int> piece(id(nx - 1, ny - 1, nz - 1) + 1, 0), reached(piece.size(), 0), side(piece.size(), 0);
        std::vector<std::array<int, 3>> seeds;
        int pieces = 0;
        for (int i = nx - 1; i >= 1; --i)
            for (int j = ny - 1; j >= 1; --j)
                for (int k = nz - 1; k >= 1; --k) {
                    if (!band(i, j, k) || piece[id(i, j, k)] != 0) continue;
                    fill(piece, ++pieces, {{i, j, k}}, band);
                    if (seeds.empty() || piece_seeds) seeds.push_back({i, j, k});
                }
        auto enterable = [&](int i, int j, int k) {
            const std::uint8_t g = d.tags.at(i, j, k);
            return g == TAG_TRIAL || (g == TAG_KNOWN && d.values.at(i, j, k) >= 1.0f);
        };
        const bool far_seed = seeds.empty() && !band(0, 0, 0);
        if (seeds.empty()) {
            if (!far_seed) seeds.push_back({0, 0, 0});
            else
                each_neighbour(0, 0, 0, [&](int i, int j, int k) {
                    if (enterable(i, j, k)) seeds.push_back({i, j, k});
                });
        }
        fill(reached, 1, seeds, enterable);
        // Far regions: outside when they hold the far seed or touch a reached node.
        std::vector<std::array<int, 3>> touching;
        if (far_seed) touching.push_back({0, 0, 0});
        for_each_node(m, [&](int i, int j, int k) {
            if (!band(i, j, k) || !reached[id(i, j, k)]) return;
            each_neighbour(i, j, k, [&](int a, int b, int c) {
                if (!band(a, b, c)) touching.push_back({a, b, c});
            });
        });
        fill(side, 1, touching, [&](int i, int j, int k) { return !band(i, j, k); });
        e.reset(m);
        for_each_node(m, [&](int i, int j, int k) {
            const std::uint8_t g = d.tags.at(i, j, k);
            const float v = d.values.at(i, j, k);
            const bool out = reached[id(i, j, k)] != 0;
            if (g == TAG_FAR) {
                e.values.at(i, j, k) = side[id(i, j, k)] ? 3.0f : -3.0f;
                e.tags.at(i, j, k) = far_seed && i + j + k == 0 ? TAG_OUTSIDE : TAG_FAR;
            } else {
                e.values.at(i, j, k) = out ? v : -v;
                e.tags.at(i, j, k) = g == TAG_TRIAL ? TAG_TRIAL : out ? TAG_OUTSIDE : TAG_INSIDE;
            }
        });
    }

    // The signed function the closing with barrier k gives when it keeps k: the flood with
    // barrier k from the seeds of every piece, grown back by k - 1 spacings through band
    // nodes at distance at least 1 (Dijkstra order over the grid by squared distance, then
    // index, from the crossings of the barrier on the edges out of the reached region),
    // or nothing when either has no inside on the terms of the tagging (then false).
    // `grew`: the nodes the grow-back took.
    bool expected_closed(float k, Ftn3DLocal& e, std::int64_t& grew) const {
        const int nx = m.nx, ny = m.ny, nz = m.nz;
        const float h = std::max(std::max(m.dx, m.dy), m.dz), barrier = k * h;
        const double sx = m.dx, sy = m.dy, sz = m.dz, step[3] = {sx, sy, sz};
        auto id = [&](int i, int j, int l) { return (static_cast<std::size_t>(i) * ny + j) * nz + l; };
        auto band = [&](int i, int j, int l) { return d.tags.at(i, j, l) != TAG_FAR; };
        auto each_neighbour = [&](int i, int j, int l, auto&& f) {
            const int c[3] = {i, j, l}, n[3] = {nx, ny, nz};
            for (int a = 0; a < 3; ++a)
                for (int s : {1, -1}) {
                    int q[3] = {c[0], c[1], c[2]};
                    q[a] += s;
                    if (q[a] >= 0 && q[a] < n[a]) f(q[0], q[1], q[2], a, s);
                }
        };
        auto fill = [&](std::vector<int>& label, int value, std::vector<std::array<int, 3>> todo, auto&& in) {
            for (const auto& c : todo) label[id(c[0], c[1], c[2])] = value;
            while (!todo.empty()) {
                const auto c = todo.back();
                todo.pop_back();
                each_neighbour(c[0], c[1], c[2], [&](int i, int j, int l, int, int) {
                    if (label[id(i, j, l)] != 0 || !in(i, j, l)) return;
                    label[id(i, j, l)] = value;
                    todo.push_back({i, j, l});
                });
            }
        };
        const std::size_t nodes = id(nx - 1, ny - 1, nz - 1) + 1;
        std::vector<int> piece(nodes, 0), reached(nodes, 0);
        std::vector<std::array<int, 3>> seeds;
        int pieces = 0;
        for (int i = nx - 1; i >= 1; --i)
            for (int j = ny - 1; j >= 1; --j)
                for (int l = nz - 1; l >= 1; --l) {
                    if (!band(i, j, l) || piece[id(i, j, l)] != 0) continue;
                    fill(piece, ++pieces, {{i, j, l}}, band);
                    seeds.push_back({i, j, l});
                }
        if (seeds.empty()) return false;
        fill(reached, 1, seeds, [&](int i, int j, int l) {
            const std::uint8_t g = d.tags.at(i, j, l);
            return g == TAG_TRIAL || (g == TAG_KNOWN && d.values.at(i, j, l) >= barrier);
        });
        auto has_inside = [&]() {
            std::vector<std::int64_t> enterable(pieces + 1, 0), unreached(pieces + 1, 0);
            for_each_node(m, [&](int i, int j, int l) {
                if (d.tags.at(i, j, l) != TAG_KNOWN || !(d.values.at(i, j, l) >= barrier)) return;
                ++enterable[piece[id(i, j, l)]];
                unreached[piece[id(i, j, l)]] += reached[id(i, j, l)] == 0;
            });
            std::int64_t all = 0, left = 0;
            for (int p = 1; p <= pieces; ++p) all += enterable[p], left += unreached[p];
            if (!(left >= 8 && left * 200 >= all)) return false;
            for (int p = 1; p <= pieces; ++p)
                if (enterable[p] * 20 >= all && !(unreached[p] >= 8 && unreached[p] * 200 >= enterable[p])) return false;
            return true;
        };
        if (!has_inside()) return false;
        // The grow-back.
        struct Front {
            double d2;
            std::size_t at;
            std::array<double, 3> from;
            bool operator>(const Front& o) const { return d2 > o.d2 || (d2 == o.d2 && at > o.at); }
        };
        std::priority_queue<Front, std::vector<Front>, std::greater<Front>> queue;
        std::vector<double> nearest(nodes, std::numeric_limits<double>::infinity());
        const float reach = (k - 1.0f) * h;
        const double r2 = double(reach) * double(reach);
        auto may_grow = [&](int i, int j, int l) { return band(i, j, l) && !reached[id(i, j, l)] && d.values.at(i, j, l) >= h; };
        auto offer = [&](int i, int j, int l, const std::array<double, 3>& p) {
            if (!may_grow(i, j, l)) return;
            const double ex = i * sx - p[0], ey = j * sy - p[1], ez = l * sz - p[2];
            const double d2 = ex * ex + ey * ey + ez * ez;
            if (d2 > r2 || !(d2 < nearest[id(i, j, l)])) return;
            nearest[id(i, j, l)] = d2;
            queue.push(Front{d2, id(i, j, l), p});
        };
        for_each_node(m, [&](int i, int j, int l) {
            if (!band(i, j, l) || !reached[id(i, j, l)]) return;
            const double dr = d.values.at(i, j, l);
            each_neighbour(i, j, l, [&](int a, int b, int c, int axis, int dir) {
                if (!band(a, b, c) || reached[id(a, b, c)]) return;
                const double dn = d.values.at(a, b, c);
                const double f = std::clamp(dr > dn ? (dr - double(barrier)) / (dr - dn) : 0.0, 0.0, 1.0);
                std::array<double, 3> p = {i * sx, j * sy, l * sz};
                p[axis] += dir * f * step[axis];
                offer(a, b, c, p);
            });
        });
        while (!queue.empty()) {
            const Front f = queue.top();
            queue.pop();
            if (reached[f.at] || nearest[f.at] < f.d2) continue;
            reached[f.at] = 1;
            ++grew;
            const int l = static_cast<int>(f.at % nz), j = static_cast<int>(f.at / nz % ny), i = static_cast<int>(f.at / nz / ny);
            each_neighbour(i, j, l, [&](int a, int b, int c, int, int) { offer(a, b, c, f.from); });
        }
        if (!has_inside()) return false;
        // Far regions: outside when they touch a reached node.
        std::vector<int> side(nodes, 0);
        std::vector<std::array<int, 3>> touching;
        for_each_node(m, [&](int i, int j, int l) {
            if (!band(i, j, l) || !reached[id(i, j, l)]) return;
            each_neighbour(i, j, l, [&](int a, int b, int c, int, int) {
                if (!band(a, b, c)) touching.push_back({a, b, c});
            });
        });
        fill(side, 1, touching, [&](int i, int j, int l) { return !band(i, j, l); });
        e.reset(m);
        for_each_node(m, [&](int i, int j, int l) {
            const std::uint8_t g = d.tags.at(i, j, l);
            const float v = d.values.at(i, j, l);
            const bool out = reached[id(i, j, l)] != 0;
            if (g == TAG_FAR) {
                e.values.at(i, j, l) = side[id(i, j, l)] ? 3.0f * h : -3.0f * h;
                e.tags.at(i, j, l) = TAG_FAR;
            } else {
                e.values.at(i, j, l) = out ? v : -v;
                e.tags.at(i, j, l) = g == TAG_TRIAL ? TAG_TRIAL : out ? TAG_OUTSIDE : TAG_INSIDE;
            }
        });
        return true;
    }
};

// Hand-made bands for the floods and grow-backs against plain ones: random tags where
// may_be_band holds (seeded).
struct BandCase {
    const char* name;
    int nx, ny, nz;
    unsigned seed;
    std::function<bool(int, int, int)> may_be_band;
};
// Bands over the whole grid, an odd grid and two slabs, and the given ones.
std::vector<BandCase> random_bands(std::initializer_list<BandCase> more) {
    std::vector<BandCase> cases = {
        {"whole grid", 14, 13, 12, 5, [](int, int, int) { return true; }},
        {"odd grid", 23, 7, 17, 11, [](int, int, int) { return true; }},
        {"two slabs", 16, 12, 14, 21, [](int i, int, int) { return i < 6 || i > 9; }},
    };
    cases.insert(cases.end(), more);
    return cases;
}

TEST(FastTaggerFlood, TiesAtTheBarrierSeedsAndFarRegionsAsAPlainFlood) {
    const std::vector<BandCase> cases = random_bands({
        {"band on x = 0 only, far corner", 6, 9, 8, 7,
         [](int i, int j, int k) { return i == 0 && j + k > 0; }},
        {"band on x = 0 only", 6, 9, 8, 9, [](int i, int, int) { return i == 0; }},
    });
    for (const BandCase& c : cases) {
        const HandBand b(c.nx, c.ny, c.nz, c.seed, c.may_be_band);
        for (float barrier : {1.0f, 0.0f}) {
            Ftn3DLocal t;
            const TagSummary s = fast_tag(b.d, t, barrier);
            SCOPED_TRACE(std::string(c.name) + (barrier == 1.0f ? ", barrier 1" : ", automatic"));
            // (the automatic choice keeps the flood with barrier 1 here: random tags leave
            // unreached pockets enough for an inside)
            ASSERT_EQ(s.barrier, 1.0f);
            Ftn3DLocal e;
            b.expected(barrier != 1.0f, e);
            std::int64_t reached = 0, inside = 0, band = 0;
            for_each_node(b.m, [&](int i, int j, int k) {
                EXPECT_EQ(t.tags.at(i, j, k), e.tags.at(i, j, k)) << i << " " << j << " " << k;
                EXPECT_EQ(std::bit_cast<std::uint32_t>(t.values.at(i, j, k)),
                          std::bit_cast<std::uint32_t>(e.values.at(i, j, k)))
                    << i << " " << j << " " << k;
                if (b.d.tags.at(i, j, k) == TAG_FAR) return;
                ++band;
                reached += e.values.at(i, j, k) > 0.0f;
                inside += std::signbit(e.values.at(i, j, k));
            });
            EXPECT_EQ(s.band, band);
            EXPECT_EQ(s.reached, reached);
            EXPECT_EQ(s.inside, inside);
            EXPECT_EQ(s.outside, band - inside);
        }
    }
}

// Fixed barriers within the band over random tags and a few distances (ties everywhere:
// at the barrier, among the crossings, among the growth distances): the flood, the
// grow-back and the far regions as plain ones on the grid give them.
TEST(FastTaggerClosing, GrowBackOverTiesAsAPlainDijkstra) {
    const std::vector<BandCase> cases = random_bands({
        {"a ball's shell", 20, 20, 20, 3,
         [](int i, int j, int k) {
             const int r2 = (i - 10) * (i - 10) + (j - 10) * (j - 10) + (k - 10) * (k - 10);
             return r2 >= 16 && r2 <= 64;
         }},
    });
    // Shells about a ball on a mesh of spacings 1, 1/2 and 1/4 (so the growth goes several
    // nodes deep along y and z), distances in steps of a quarter, jittered by a step here
    // and there: the reached region is wide and grows back far, from crossings that tie
    // everywhere.
    auto shell = [](HandBand& b, float radius, unsigned seed) {
        b.m = Mesh3D(b.m.nx, b.m.ny, b.m.nz, 0, float(b.m.nx - 1), 0, 0.5f * float(b.m.ny - 1), 0,
                     0.25f * float(b.m.nz - 1), 0);
        b.d.reset(b.m);
        std::mt19937 rng(seed);
        for_each_node(b.m, [&](int i, int j, int k) {
            const float dx = b.m.coord_x(i) - 0.5f * float(b.m.nx - 1), dy = b.m.coord_y(j) - 0.25f * float(b.m.ny - 1),
                        dz = b.m.coord_z(k) - 0.125f * float(b.m.nz - 1);
            const float d = std::fabs(std::sqrt(dx * dx + dy * dy + dz * dz) - radius);
            const float q = std::max(0.0f, std::round(d * 4.0f) / 4.0f + (rng() % 4 == 0 ? 0.25f : 0.0f));
            b.d.tags.at(i, j, k) = q >= 3.0f ? TAG_FAR : q >= 2.75f ? TAG_TRIAL : TAG_KNOWN;
            b.d.values.at(i, j, k) = q;
        });
    };
    int closed = 0;
    std::int64_t grew = 0;
    for (std::size_t n = 0; n < cases.size() + 2; ++n)
        for (unsigned salt = 0; salt < 3; ++salt) {
            const bool shelled = n >= cases.size();
            const BandCase& c = cases[shelled ? 0 : n];
            HandBand b(shelled ? 22 + static_cast<int>(n - cases.size()) : c.nx, shelled ? 41 : c.ny, shelled ? 77 : c.nz,
                       c.seed * 7 + salt, c.may_be_band);
            if (shelled) shell(b, 5.3f + 0.7f * static_cast<float>(salt), c.seed * 7 + salt);
            for (float k : {1.5f, 2.0f, 2.5f}) {
                SCOPED_TRACE(std::string(shelled ? "shell" : c.name) + ", salt " + std::to_string(salt) + ", barrier " +
                             std::to_string(k));
                Ftn3DLocal t, e;
                const TagSummary s = fast_tag(b.d, t, k);
                const bool kept = b.expected_closed(k, e, grew);
                if (kept) {
                    ++closed;
                    EXPECT_EQ(s.barrier, k);
                } else {
                    EXPECT_EQ(s.barrier, 1.0f);
                    b.expected(true, e);
                }
                for_each_node(b.m, [&](int i, int j, int l) {
                    EXPECT_EQ(t.tags.at(i, j, l), e.tags.at(i, j, l)) << i << " " << j << " " << l;
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(t.values.at(i, j, l)),
                              std::bit_cast<std::uint32_t>(e.values.at(i, j, l)))
                        << i << " " << j << " " << l;
                });
            }
        }
    // The fixtures do reach the grow-back, which grows, and keep its result.
    EXPECT_GT(closed, 6);
    EXPECT_GT(grew, 100);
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
    Ftn3DLocal distance, signed_fn, widened;
    TagSummary summary;
    Tagged(const std::vector<Vec3>& cloud, const Mesh3D& m, float barrier) {
        Vec3Array pts;
        set_points(pts, cloud);
        compute_local_distance(pts, m, distance);
        summary = fast_tag(distance, signed_fn, barrier, default_context(), &widened);
    }
    // The distance function the later steps read.
    const Ftn3DLocal& flows_distance() const { return summary.widened > 0 ? widened : distance; }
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

TEST(FastTaggerClosing, TheKeptBarrierGivesWhatItGivesAlone) {
    // The automatic choice tries barriers in turn and undoes each one that finds no inside;
    // the barrier it keeps must give, bit for bit, what that barrier gives when asked for
    // alone (tags, values, counts, and the widened distance beyond the band), whatever the
    // failed ones marked before it.
    struct Case {
        int count, mesh;
        unsigned seed;
    } cases[] = {{3000, 40, 3}, {1500, 40, 4}, {3000, 64, 5}, {1500, 64, 6}, {800, 48, 7}};
    std::vector<float> kept;
    for (const Case& c : cases) {
        const Mesh3D m = cube_mesh(c.mesh);
        const std::vector<Vec3> cloud = random_sphere(c.count, 0.7f, c.seed);
        Tagged automatic(cloud, m, 0.0f);
        ASSERT_TRUE(automatic.summary.inside_found) << c.count << " points on " << c.mesh;
        const float k = automatic.summary.barrier;
        kept.push_back(k);
        Tagged alone(cloud, m, k);
        EXPECT_EQ(alone.summary.barrier, k);
        EXPECT_TRUE(same_bits(automatic.signed_fn, alone.signed_fn)) << c.count << " points on " << c.mesh << ", k " << k;
        EXPECT_EQ(automatic.summary.reached, alone.summary.reached);
        EXPECT_EQ(automatic.summary.inside, alone.summary.inside);
        EXPECT_EQ(automatic.summary.widened, alone.summary.widened);
        if (automatic.summary.widened > 0) {
            EXPECT_TRUE(same_bits(automatic.widened, alone.widened));
        }
    }
    // The table reaches barriers after failed ones, both in the band and beyond it.
    EXPECT_GT(*std::max_element(kept.begin(), kept.end()), wide_barrier);
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](float k) { return k > 1.5f && k <= wide_barrier; }));
}

// ---- closing beyond the band, and bands in several pieces

// The points of a generated cloud, every `stride`-th kept.
std::vector<Vec3> cloud_of(const char* shape, int count, int stride) {
    Vec3Array all;
    make_cloud(shape, count, 1, all);
    std::vector<Vec3> out;
    for (int q = 0; q < all.count; q += stride) out.push_back(all[q]);
    return out;
}

// Clouds whose holes are wider than the 3-spacing band can close: Fast Tagging closes them
// beyond the band (k above 2.5), and 20 presses of the smoothing flow keep one closed
// surface (no edge used by one face only) near the true one: for the sphere (radius 0.7)
// and the torus (0.6, 0.25) every crossing of the zero set within a spacing of the shape
// (the flows move the surface over the widest gaps, where the closing left it up to two
// spacings low, since Fast Tagging gave the nodes there a distance); for the dinosaur,
// nearly every crossing next to a node within one or two spacings of the full cloud (its
// band distance), a stand-in for the scanned surface (the smoothing flow retracts the thin
// tips a little). The 5000-point sphere at
// 128^3 and the dinosaur's every 8th point at 200^3 run in the Release build only; the
// sanitizer build has the same points per spacing squared on coarser meshes.
TEST(FastTaggerBeyondBand, SparseCloudsReconstructClosedInOnePiece) {
    const auto sphere = [](Vec3 p) { return std::fabs(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) - 0.7f); };
    const auto torus = [](Vec3 p) {
        const float q = std::sqrt(p.x * p.x + p.y * p.y) - 0.6f;
        return std::fabs(std::sqrt(q * q + p.z * p.z) - 0.25f);
    };
    struct Case {
        const char* shape;
        int count, stride;
        Mesh3D mesh;
        int presses;
        bool heavy;
        std::function<float(Vec3)> distance;  // to the true surface; empty: the full cloud's
    } cases[] = {
        {"sphere", 5000, 1, cube_mesh(128), 20, true, sphere},
        {"sphere", 1250, 1, cube_mesh(64), 20, false, sphere},
        {"torus", 1500, 1, Mesh3D(64, 64, 27, -1, 1, -1, 1, -0.4f, 0.4f, 0), 20, false, torus},
        {"dinosaur", 40000, 8, cube_mesh(200), 20, true, {}},
        {"dinosaur", 40000, 16, cube_mesh(128), 0, false, {}},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.shape) + " " + std::to_string(c.count / c.stride) + " points at " +
                                 std::to_string(c.mesh.nx);
        if (c.heavy && !testing::heavy_cases_run) {
            std::printf("(%s: in the Release build only)\n", what.c_str());
            continue;
        }
        const std::vector<Vec3> cloud = cloud_of(c.shape, c.count, c.stride);
        Tagged t(cloud, c.mesh, 0.0f);
        ASSERT_TRUE(t.summary.inside_found) << what;
        EXPECT_GT(t.summary.barrier, wide_barrier) << what;  // beyond the band
        Tagged first(cloud, c.mesh, 1.0f);
        EXPECT_FALSE(first.summary.inside_found) << what;
        Ftn3DLocal& phi = t.signed_fn;
        EXPECT_GT(t.summary.widened, 0) << what;
        if (c.presses > 0) {
            Vf3D v;
            make_velocity(t.flows_distance(), v);
            SmoothFlow3D flow;
            for (int press = 0; press < c.presses; ++press) flow.press(phi, v, t.flows_distance());
        }
        const test3d::ZeroSurface s = test3d::zero_surface(phi);
        EXPECT_EQ(s.pieces, 1) << what;
        EXPECT_EQ(s.boundary_edges, 0) << what;
        EXPECT_GT(s.faces, 5000) << what;
        const float h = std::max(std::max(c.mesh.dx, c.mesh.dy), c.mesh.dz);
        float worst = 0;
        if (c.distance) {
            for_each_crossing(phi, [&](Vec3 p, int, int, int, int, int, int) { worst = std::max(worst, c.distance(p)); });
            EXPECT_LE(worst, h) << what;
        } else {
            Vec3Array all;
            make_cloud(c.shape, c.count, 1, all);
            Ftn3DLocal full;
            compute_local_distance(all, c.mesh, full);
            long near = 0, near2 = 0, all_crossings = 0;
            for_each_crossing(phi, [&](Vec3, int i, int j, int k, int i2, int j2, int k2) {
                auto d = [&](int a, int b, int e) {
                    return full.tags.at(a, b, e) == TAG_FAR ? 4 * h : full.values.at(a, b, e);
                };
                const float nearest = std::min(d(i, j, k), d(i2, j2, k2));
                worst = std::max(worst, nearest);
                ++all_crossings;
                near += nearest <= h;
                near2 += nearest <= 2 * h;
            });
            EXPECT_GE(near, 0.88 * static_cast<double>(all_crossings)) << what;
            EXPECT_GE(near2, 0.94 * static_cast<double>(all_crossings)) << what;
            std::printf("%s: %.1f %% of the crossings within a spacing of the full cloud, %.1f %% within two\n",
                        what.c_str(), 100.0 * near / all_crossings, 100.0 * near2 / all_crossings);
        }
        std::printf("%s: closed with k = %g, %ld faces, zero set within %.2f spacings\n", what.c_str(),
                    t.summary.barrier, s.faces, worst / h);
    }
}

// Away from the points the closing beyond the band gives every node its true side, band
// and far nodes alike; band nodes keep their distance as magnitude; far nodes keep TAG_FAR
// and the band limit, except those near the zero level, which get the marched distance
// (TAG_OUTSIDE or TAG_INSIDE by side, TAG_KNOWN and the same distance in the widened
// distance function, the source's band unchanged there); an explicit wide barrier is used
// as given.
TEST(FastTaggerBeyondBand, SignsEveryNodeByItsSideAndKeepsABandFunction) {
    const Mesh3D m = cube_mesh(64);
    const float h = m.dx, limit = 3.0f * h;
    const std::vector<Vec3> cloud = cloud_of("sphere", 1250, 1);
    for (float barrier : {0.0f, 6.0f, 12.0f}) {
        Tagged t(cloud, m, barrier);
        ASSERT_TRUE(t.summary.inside_found) << barrier;
        if (barrier > 0) {
            EXPECT_EQ(t.summary.barrier, barrier);
        }
        const float k = t.summary.barrier;
        long wrong = 0, far_nodes = 0, far_inside = 0, widened = 0;
        for_each_node(m, [&](int i, int j, int kk) {
            const float r = node_radius(m, i, j, kk), v = t.signed_fn.values.at(i, j, kk);
            const std::uint8_t src = t.distance.tags.at(i, j, kk), tag = t.signed_fn.tags.at(i, j, kk);
            const std::uint8_t wide_tag = t.widened.tags.at(i, j, kk);
            if (src == TAG_FAR && wide_tag == TAG_FAR) {
                ++far_nodes;
                far_inside += v < 0;
                EXPECT_EQ(tag, TAG_FAR);
                EXPECT_EQ(std::fabs(v), limit);
            } else {
                EXPECT_EQ(std::fabs(v), t.widened.values.at(i, j, kk));
                if (src != TAG_FAR) {
                    EXPECT_EQ(wide_tag, src);
                    EXPECT_EQ(t.widened.values.at(i, j, kk), t.distance.values.at(i, j, kk));
                } else {
                    ++widened;
                    EXPECT_EQ(wide_tag, TAG_KNOWN);
                    EXPECT_GE(std::fabs(v), 2.5f * h);  // beyond the band, give or take the march's error
                }
                EXPECT_TRUE(tag == TAG_TRIAL || tag == (v < 0 ? TAG_INSIDE : TAG_OUTSIDE));
            }
            if (std::fabs(r - 0.7f) > k * h) wrong += (v < 0) != (r < 0.7f);
        });
        EXPECT_EQ(wrong, 0) << barrier;
        EXPECT_EQ(widened, t.summary.widened) << barrier;
        EXPECT_GT(widened, 0) << barrier;
        EXPECT_GT(far_inside, 20000) << barrier;  // the centre of the ball, beyond the band
        EXPECT_LT(far_inside, far_nodes / 2) << barrier;
        EXPECT_EQ(t.summary.inside + t.summary.outside, t.summary.band);
    }
}

// Clouds that enclose nothing still find no inside at any barrier, and keep the flood as
// first described bit for bit: a half sphere (its centre lies nearer than any barrier
// that could close its opening) and a sheet, both sparse enough that every k is tried.
TEST(FastTaggerBeyondBand, OpenCloudsStillHaveNoInside) {
    const Mesh3D m = cube_mesh(48);
    std::vector<Vec3> half;
    for (const Vec3& p : cloud_of("sphere", 3000, 1))
        if (p.z > 0) half.push_back(p);
    std::vector<Vec3> sheet;  // a lattice 4.5 spacings wide, gently bent
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b) {
            const float x = -0.9f + 0.19f * a, y = -0.9f + 0.19f * b;
            sheet.push_back(Vec3{x, y, 0.1f * x * y});
        }
    for (const std::vector<Vec3>* cloud : {&half, &sheet}) {
        Tagged first(*cloud, m, 1.0f), automatic(*cloud, m, 0.0f), wide(*cloud, m, 8.0f);
        EXPECT_FALSE(automatic.summary.inside_found) << cloud->size();
        EXPECT_FALSE(wide.summary.inside_found) << cloud->size();
        EXPECT_EQ(automatic.summary.barrier, 1.0f);
        EXPECT_TRUE(same_bits(first.signed_fn, automatic.signed_fn)) << cloud->size();
        EXPECT_TRUE(same_bits(first.signed_fn, wide.signed_fn)) << cloud->size();
    }
}

// Two separate balls: the band falls into two pieces. The flood as first described starts
// on one and leaves the other inside as a whole (its outside too); the automatic tagging
// fills each piece from its own rim, and closes the sparse ball's gaps although the dense
// one has its inside: both centres inside, the space around and between them outside, two
// closed pieces.
TEST(FastTaggerPieces, TwoSeparateBallsGetTwoInsides) {
    const Mesh3D m(96, 48, 48, -1, 1, -0.5f, 0.5f, -0.5f, 0.5f, 0);
    std::vector<Vec3> cloud = test3d::sphere_cloud(6000, 0.35f, {-0.5f, 0, 0});
    for (const Vec3& p : cloud_of("sphere", 600, 1)) cloud.push_back(Vec3{0.5f + p.x * 0.45f, p.y * 0.45f, p.z * 0.45f});
    Tagged first(cloud, m, 1.0f), automatic(cloud, m, 0.0f);
    auto at = [&](const Tagged& t, float x, float y, float z) {
        return t.signed_fn.values.at(m.index_x(x), m.index_y(y), m.index_z(z));
    };
    const float h = m.dx;
    ASSERT_TRUE(automatic.summary.inside_found);
    EXPECT_GT(automatic.summary.barrier, 1.0f);
    EXPECT_LT(at(automatic, -0.5f, 0, 0), 0.0f);
    EXPECT_LT(at(automatic, 0.5f, 0, 0), 0.0f);
    EXPECT_GT(at(automatic, 0.0f, 0, 0), 0.0f);
    EXPECT_GT(at(automatic, -0.5f, 0, 0.35f + 2.5f * h), 0.0f);  // just outside the dense ball
    EXPECT_GT(at(automatic, 0.5f, 0, 0.315f + 2.5f * h), 0.0f);  // and the sparse one
    const test3d::ZeroSurface s = test3d::zero_surface(automatic.signed_fn);
    EXPECT_EQ(s.pieces, 2);
    EXPECT_EQ(s.boundary_edges, 0);
    // As first described: one ball's band is never reached, so its outer side is inside.
    EXPECT_TRUE(at(first, -0.5f, 0, 0.35f + 2.5f * h) < 0 || at(first, 0.5f, 0, 0.315f + 2.5f * h) < 0);
}

}  // namespace
}  // namespace lumenfold
