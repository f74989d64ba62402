#include "levelset3d/local_distance3d.h"

#include "fixtures3d.h"
#include "model/errors.h"
#include "model/fast_march.h"
#include "model/heaps.h"
#include "model/work_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace lumenfold {
namespace {

using test3d::cube_mesh;
using test3d::for_each_node;
using test3d::set_points;

float dist(const Mesh3D& m, int i, int j, int k, Vec3 p) {
    float a = m.coord_x(i) - p.x, b = m.coord_y(j) - p.y, c = m.coord_z(k) - p.z;
    return std::sqrt(a * a + b * b + c * c);
}

// Invariants of every band distance: far nodes hold exactly 100000, band nodes less,
// and nothing else is tagged.
void expect_band_invariants(const Ftn3DLocal& f) {
    for_each_node(f.mesh, [&](int i, int j, int k) {
        std::uint8_t t = f.tags.at(i, j, k);
        ASSERT_TRUE(t == TAG_FAR || t == TAG_TRIAL || t == TAG_KNOWN);
        if (t == TAG_FAR) EXPECT_EQ(f.values.at(i, j, k), 100000.0f);
        else EXPECT_LT(f.values.at(i, j, k), 100000.0f);
    });
}

TEST(LocalDistance3D, SinglePointOnANodeGivesItsDistancesThroughTheBand) {
    const Mesh3D m = cube_mesh(17, 0.0f, 2.0f);  // spacing 0.125
    const Vec3 p{1.0f, 0.75f, 1.25f};            // node (8, 6, 10)
    Vec3Array pts;
    set_points(pts, {p});
    Ftn3DLocal f;
    compute_local_distance(pts, m, f);
    expect_band_invariants(f);
    EXPECT_EQ(f.values.at(8, 6, 10), 0.0f);
    EXPECT_EQ(f.tags.at(8, 6, 10), TAG_KNOWN);
    // The seeded corners of the point's cell.
    for (int i = 8; i <= 9; ++i)
        for (int j = 6; j <= 7; ++j)
            for (int k = 10; k <= 11; ++k) {
                EXPECT_EQ(f.tags.at(i, j, k), TAG_KNOWN);
                EXPECT_EQ(f.values.at(i, j, k), dist(m, i, j, k, p));
            }
    // Every band node carries the distance to the one point; every node well inside the
    // band is reached, nothing beyond the band is accepted.
    const float band = 3.0f * m.dx;
    int band_nodes = 0;
    for_each_node(m, [&](int i, int j, int k) {
        const float d = dist(m, i, j, k, p);
        if (f.tags.at(i, j, k) != TAG_FAR) {
            ++band_nodes;
            EXPECT_EQ(f.values.at(i, j, k), d) << i << " " << j << " " << k;
        }
        if (d < band - 1.5f * m.dx) {
            EXPECT_EQ(f.tags.at(i, j, k), TAG_KNOWN) << i << " " << j << " " << k;
        }
        if (f.tags.at(i, j, k) == TAG_KNOWN && d > std::sqrt(3.0f) * m.dx) {
            EXPECT_LE(d, band);
        }
    });
    EXPECT_GT(band_nodes, 100);
}

TEST(LocalDistance3D, EquidistantSeedsKeepTheFirstPoint) {
    // Both points seed the corners (1..2, 1..2, 0) only (they lie below the grid in z)
    // and are exactly equidistant from node (1, 1, 0). Node (2, 1, 1) takes its point from
    // (1, 1, 0), the smallest value of its block, and its distance tells which one it is.
    const Mesh3D m = cube_mesh(5, 0.0f, 1.0f);  // spacing 0.25
    const Vec3 p1{0.3125f, 0.25f, -0.3125f}, p2{0.25f, 0.3125f, -0.3125f};
    for (bool p1_first : {true, false}) {
        Vec3Array pts;
        set_points(pts, p1_first ? std::vector<Vec3>{p1, p2} : std::vector<Vec3>{p2, p1});
        Ftn3DLocal f;
        compute_local_distance(pts, m, f);
        ASSERT_EQ(dist(m, 1, 1, 0, p1), dist(m, 1, 1, 0, p2));
        const Vec3 first = p1_first ? p1 : p2;
        EXPECT_EQ(f.values.at(2, 1, 1), dist(m, 2, 1, 1, first)) << "p1 first: " << p1_first;
        EXPECT_NE(dist(m, 2, 1, 1, p1), dist(m, 2, 1, 1, p2));
    }
}

TEST(LocalDistance3D, TwoNodeAxisHasNoTrialNode) {
    const Mesh3D m(9, 7, 2, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.25f, 0);
    Vec3Array pts;
    set_points(pts, {{0.3f, 0.4f, 0.1f}, {0.71f, 0.55f, 0.2f}});
    Ftn3DLocal f;
    compute_local_distance(pts, m, f);
    expect_band_invariants(f);
    int known = 0;
    for_each_node(m, [&](int i, int j, int k) {
        EXPECT_NE(f.tags.at(i, j, k), TAG_TRIAL);
        known += f.tags.at(i, j, k) == TAG_KNOWN;
    });
    EXPECT_EQ(known, 16);  // the eight corners of each point's cell, no more
}

TEST(LocalDistance3D, PointsOutsideTheBoxSeedOnlyExistingCorners) {
    const Mesh3D m = cube_mesh(6, 0.0f, 1.0f);
    Vec3Array pts;
    // On the upper faces, beyond them, and up to two spacings below the lower ends.
    set_points(pts, {{1.0f, 1.0f, 1.0f}, {2.5f, 0.5f, 0.5f}, {-0.3f, 0.5f, 0.5f}, {0.5f, -9.0f, 0.5f}});
    Ftn3DLocal f;
    compute_local_distance(pts, m, f);  // ASan watches every access
    expect_band_invariants(f);
    EXPECT_EQ(f.tags.at(5, 5, 5), TAG_KNOWN);
    EXPECT_EQ(f.values.at(5, 5, 5), 0.0f);
    EXPECT_EQ(f.tags.at(0, 2, 2), TAG_KNOWN);  // the corner of (-0.3, 0.5, 0.5) that exists
    // The first ghost layer holds 100000 and the outer ones 0.
    EXPECT_EQ(f.values.at(-1, 0, 0), 100000.0f);
    EXPECT_EQ(f.values.at(6, 6, 6), 100000.0f);
    EXPECT_EQ(f.values.at(-2, 0, 0), 0.0f);
}

TEST(LocalDistance3D, NoPointsLeavesEverythingFar) {
    Vec3Array pts;
    Ftn3DLocal f;
    compute_local_distance(pts, cube_mesh(5), f);
    for_each_node(f.mesh, [&](int i, int j, int k) {
        EXPECT_EQ(f.tags.at(i, j, k), TAG_FAR);
        EXPECT_EQ(f.values.at(i, j, k), 100000.0f);
    });
}

// The band march written out plainly, node by node as the rules read (3 x 3 x 3 block
// scanned x outermost from the first candidate (x-1, y, z), replace on strictly smaller;
// the 16-bit entry heap), for comparison with the working object's packed words, row-wise
// block minimum, band-only tag writes and trial tags written from the heap at the end.
void plain_band_distance(const std::vector<Vec3>& pts, const Mesh3D& m, std::vector<float>& value,
                         std::vector<std::uint8_t>& tag) {
    const int nx = m.nx, ny = m.ny, nz = m.nz;
    auto at = [&](int x, int y, int z) { return (static_cast<std::size_t>(x) * ny + y) * nz + z; };
    value.assign(static_cast<std::size_t>(nx) * ny * nz, 100000.0f);
    tag.assign(value.size(), TAG_FAR);
    std::vector<int> closest(value.size(), -1);
    for (int q = 0; q < static_cast<int>(pts.size()); ++q) {
        const Vec3 p = pts[q];
        const int a = m.index_x(p.x), b = m.index_y(p.y), c = m.index_z(p.z);
        for (int x = a; x <= a + 1; ++x)
            for (int y = b; y <= b + 1; ++y)
                for (int z = c; z <= c + 1; ++z) {
                    if (x < 0 || x >= nx || y < 0 || y >= ny || z < 0 || z >= nz) continue;
                    tag[at(x, y, z)] = TAG_KNOWN;
                    const float d = dist(m, x, y, z, p);
                    if (d < value[at(x, y, z)]) {
                        value[at(x, y, z)] = d;
                        closest[at(x, y, z)] = q;
                    }
                }
    }
    MarchHeap<HeapEntry3D> heap;
    auto inside = [&](int x, int y, int z) { return x >= 0 && x < nx && y >= 0 && y < ny && z >= 0 && z < nz; };
    auto update = [&](int x, int y, int z) {
        if (tag[at(x, y, z)] == TAG_KNOWN) return;
        int bx = x - 1, by = y, bz = z;
        if (!inside(bx, by, bz)) bx = std::max(x - 1, 0), by = std::max(y - 1, 0), bz = std::max(z - 1, 0);
        for (int i = x - 1; i <= x + 1; ++i)
            for (int j = y - 1; j <= y + 1; ++j)
                for (int k = z - 1; k <= z + 1; ++k)
                    if (inside(i, j, k) && value[at(i, j, k)] < value[at(bx, by, bz)]) bx = i, by = j, bz = k;
        const int q = closest[at(bx, by, bz)];
        if (q < 0) return;
        const float d = dist(m, x, y, z, pts[q]);
        closest[at(x, y, z)] = q;
        value[at(x, y, z)] = d;
        if (tag[at(x, y, z)] == TAG_FAR) {
            tag[at(x, y, z)] = TAG_TRIAL;
            heap.push({static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(z), d});
        }
    };
    for (int x = 1; x < nx - 1; ++x)
        for (int y = 1; y < ny - 1; ++y)
            for (int z = 1; z < nz - 1; ++z) {
                const bool next_to_seed = tag[at(x - 1, y, z)] == TAG_KNOWN || tag[at(x + 1, y, z)] == TAG_KNOWN ||
                                          tag[at(x, y - 1, z)] == TAG_KNOWN || tag[at(x, y + 1, z)] == TAG_KNOWN ||
                                          tag[at(x, y, z - 1)] == TAG_KNOWN || tag[at(x, y, z + 1)] == TAG_KNOWN;
                if (next_to_seed && tag[at(x, y, z)] != TAG_KNOWN) update(x, y, z);
            }
    const float band = 3.0f * std::max(std::max(m.dx, m.dy), m.dz);
    while (heap.length() > 0) {
        const HeapEntry3D e = heap.pop();
        if (e.key > band) break;
        const int x = e.x, y = e.y, z = e.z;
        const int nb[6][3] = {{x - 1, y, z}, {x + 1, y, z}, {x, y - 1, z}, {x, y + 1, z}, {x, y, z - 1}, {x, y, z + 1}};
        for (const auto& n : nb)
            if (inside(n[0], n[1], n[2])) update(n[0], n[1], n[2]);
        tag[at(x, y, z)] = TAG_KNOWN;
    }
}


// The nodes where f differs from the plain march of cloud, in value or tag; the first three
// are reported as failures, named by what. trial, when given, counts the plain march's
// trial nodes.
int mismatches_with_plain_march(const std::vector<Vec3>& cloud, const Mesh3D& m, const Ftn3DLocal& f,
                                const std::string& what, int* trial = nullptr) {
    std::vector<float> value;
    std::vector<std::uint8_t> tag;
    plain_band_distance(cloud, m, value, tag);
    int mismatches = 0;
    for_each_node(m, [&](int i, int j, int k) {
        const std::size_t n = f.tags.index(i, j, k);
        if (trial) *trial += tag[n] == TAG_TRIAL;
        if (f.tags.data[n] == tag[n] && f.values.at(i, j, k) == value[n]) return;
        if (++mismatches <= 3)
            ADD_FAILURE() << what << ": node " << i << " " << j << " " << k << " has " << f.values.at(i, j, k)
                          << " tag " << int(f.tags.data[n]) << ", the plain march " << value[n] << " tag "
                          << int(tag[n]);
    });
    return mismatches;
}

// Two band distances of one grid hold the same bytes, values and tags.
void expect_same_bytes(const Ftn3DLocal& a, const Ftn3DLocal& b, const std::string& what) {
    EXPECT_EQ(std::memcmp(a.values.data, b.values.data, b.values.cell_count() * sizeof(float)), 0) << what;
    EXPECT_EQ(std::memcmp(a.tags.data, b.tags.data, b.tags.cell_count()), 0) << what;
}

TEST(LocalDistance3D, MatchesThePlainMarchBitForBit) {
    // Clouds full of ties (points on nodes and cell centres of a lattice, so that blocks
    // hold their minimum several times), on the faces and beyond, and random ones, on
    // grids with an axis of two or three nodes and boxes the points only partly fill.
    std::mt19937 rng(12345);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::vector<Vec3> lattice, faces, random, dyadic;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            for (int k = 0; k < 9; ++k) {
                const Vec3 p{-1.0f + 0.25f * i, -1.0f + 0.25f * j, -1.0f + 0.25f * k};
                const float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
                if (r > 0.5f && r < 0.8f) lattice.push_back(p);
                if (i == 0 || k == 8) faces.push_back(p);
            }
    for (int q = 0; q < 400; ++q) {
        random.push_back({uniform(-1.2f, 1.2f), uniform(-0.3f, 0.9f), uniform(-1.0f, 1.0f)});
        dyadic.push_back({std::round(uniform(-8, 8)) / 8, std::round(uniform(-8, 8)) / 8, std::round(uniform(-8, 8)) / 16});
    }
    struct Case {
        const char* what;
        const std::vector<Vec3>* points;
        Mesh3D mesh;
        bool stops;  // nodes beyond the band are left
    } cases[] = {
        {"lattice on nodes", &lattice, cube_mesh(17), true},
        {"lattice on cell centres", &lattice, Mesh3D(16, 16, 16, -1.0625f, 0.9375f, -1.0625f, 0.9375f, -1.0625f, 0.9375f, 0), true},
        {"lattice, uneven axes", &lattice, Mesh3D(21, 13, 9, -1, 1, -1, 1, -1, 1, 0), true},
        {"points on two faces", &faces, cube_mesh(9), true},
        {"random, partly outside", &random, Mesh3D(23, 19, 27, -1, 1, -1, 1, -1, 1, 0), true},
        {"random, two-node axis", &random, Mesh3D(14, 2, 11, -1, 1, -1, 1, -1, 1, 0), false},
        {"dyadic, three-node axis", &dyadic, Mesh3D(3, 17, 17, -1, 1, -1, 1, -1, 1, 0), false},
        {"dyadic", &dyadic, cube_mesh(33), true},
    };
    for (const Case& c : cases) {
        Vec3Array pts;
        set_points(pts, *c.points);
        Ftn3DLocal f;
        compute_local_distance(pts, c.mesh, f);
        int trial = 0;
        EXPECT_EQ(mismatches_with_plain_march(*c.points, c.mesh, f, c.what, &trial), 0) << c.what;
        if (c.stops) {
            EXPECT_GT(trial, 0) << c.what << " stops at the band";
        }
    }
}

TEST(LocalDistance3D, SeedingInSlabsOnSeveralThreadsGivesTheSameBytes) {
    // Enough points for the seeding to be split into slabs of cell layers: a shell with
    // points on lattice nodes and cell centres (equal distances from several points, shared
    // corners on both sides of every slab boundary), points in the layers just below and
    // above the grid and far beyond it in z; on a grid with many layers, one with a few
    // (fewer slabs) and one too thin to be split.
    std::mt19937 rng(777);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::vector<Vec3> cloud;
    for (int q = 0; q < 18000; ++q) {
        const float z = uniform(-1.0f, 1.0f), t = uniform(0.0f, 6.2831853f), r = std::sqrt(1.0f - z * z);
        cloud.push_back({0.7f * r * std::cos(t), 0.7f * r * std::sin(t), 0.7f * z});
    }
    for (int i = 0; i < 2000; ++i) {
        const float h = 1.0f / 16;
        cloud.push_back({h * std::round(uniform(-12, 12)), h * std::round(uniform(-12, 12)),
                         h * (std::round(uniform(-16, 16)) + (i % 2 ? 0.5f : 0.0f))});
    }
    for (float z : {-1.03f, -1.0f, 1.0f, 1.02f, 4.0f, -7.0f}) cloud.push_back({0.1f, -0.2f, z});
    Vec3Array pts;
    set_points(pts, cloud);
    for (const Mesh3D& m : {Mesh3D(33, 29, 65, -1, 1, -1, 1, -1, 1, 0), Mesh3D(40, 36, 13, -1, 1, -1, 1, -1, 1, 0),
                            Mesh3D(30, 31, 4, -1, 1, -1, 1, -1, 1, 0)}) {
        Ftn3DLocal one;
        compute_local_distance(pts, m, one, WorkContext(1));
        const std::string nz = "nz " + std::to_string(m.nz);
        EXPECT_EQ(mismatches_with_plain_march(cloud, m, one, nz), 0) << nz << ": one thread against the plain march";
        for (int threads : {2, 3, 7}) {
            Ftn3DLocal f;
            compute_local_distance(pts, m, f, WorkContext(threads));
            expect_same_bytes(f, one, nz + ", " + std::to_string(threads) + " threads");
        }
    }
}

TEST(LocalDistance3D, PointsSharingACellSeedItsCornersAsOneAfterTheOther) {
    // Many points in each of a few hundred cells: repeated points, and points mirrored
    // across the cell's diagonals, so that several points of a cell are exactly as far from
    // a corner but not from the nodes beyond it (the earlier one must keep the corner, or
    // the band carries another point). Cells inside the grid, on its upper faces (corners
    // off the grid) and beyond it; the cloud shuffled, so the earliest of equal points is
    // anywhere in the file. Enough points for the seeding to run in slabs.
    const Mesh3D m = cube_mesh(33);  // spacing 1/16: coordinates and offsets exact
    const float h = 1.0f / 16;
    std::mt19937 rng(4242);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Vec3> cloud;
    for (int cell = 0; cell < 900; ++cell) {
        const int i = pick(0, 33), j = pick(0, 32), k = cell % 7 == 0 ? 32 : pick(-1, 31);
        const float x0 = -1.0f + h * i, y0 = -1.0f + h * j, z0 = -1.0f + h * k;
        for (int q = 0; q < 10; ++q) {
            const float u = pick(0, 7) / 8.0f, v = pick(0, 7) / 8.0f, w = pick(0, 7) / 8.0f;
            cloud.push_back({x0 + h * u, y0 + h * v, z0 + h * w});
            if (q % 3 == 0) cloud.push_back({x0 + h * u, y0 + h * v, z0 + h * w});  // the same point again
            else if (q % 3 == 1) cloud.push_back({x0 + h * v, y0 + h * u, z0 + h * w});
            else cloud.push_back({x0 + h * w, y0 + h * v, z0 + h * u});
        }
    }
    std::shuffle(cloud.begin(), cloud.end(), rng);
    ASSERT_GE(cloud.size(), 16384u);
    Vec3Array pts;
    set_points(pts, cloud);
    Ftn3DLocal one;
    compute_local_distance(pts, m, one, WorkContext(1));
    EXPECT_EQ(mismatches_with_plain_march(cloud, m, one, "one thread"), 0);
    Ftn3DLocal three;
    compute_local_distance(pts, m, three, WorkContext(3));
    expect_same_bytes(three, one, "3 threads");
}

// The initial front is sorted by these keys: their order must be node order, (x * ny +
// y) * nz + z, and they must give the node back, on shapes whose axes are not powers of
// two, down to one node and up to 65536.
TEST(LocalDistance3D, NodeOrderKeysSortAsNodeOrderAndGiveTheNodeBack) {
    struct Shape {
        int nx, ny, nz;
    };
    for (const Shape sh : {Shape{2, 3, 5}, Shape{97, 130, 61}, Shape{65536, 3, 2}, Shape{1, 65536, 7},
                           Shape{300, 1, 65536}, Shape{65536, 65536, 65536}}) {
        const NodeOrder order(sh.nx, sh.ny, sh.nz);
        EXPECT_LE(order.bits, 48);
        auto node_key = [&](int x, int y, int z) {
            return (static_cast<std::uint64_t>(x) * sh.ny + y) * static_cast<std::uint64_t>(sh.nz) + z;
        };
        std::mt19937 rng(static_cast<unsigned>(sh.nx * 7 + sh.ny * 3 + sh.nz));
        // Nodes at random and on the faces, where a field is all ones or all zeros.
        std::vector<std::array<int, 3>> nodes = {
            {0, 0, 0}, {sh.nx - 1, sh.ny - 1, sh.nz - 1}, {sh.nx - 1, 0, sh.nz - 1}};
        for (int q = 0; q < 300; ++q)
            nodes.push_back(
                {static_cast<int>(rng() % sh.nx), static_cast<int>(rng() % sh.ny), static_cast<int>(rng() % sh.nz)});
        for (const auto& a : nodes) {
            const std::uint64_t ka = order.pack(a[0], a[1], a[2]);
            EXPECT_LT(ka, std::uint64_t{1} << order.bits);
            int x, y, z;
            order.unpack(ka, x, y, z);
            ASSERT_EQ((std::array<int, 3>{x, y, z}), a) << sh.nx << "x" << sh.ny << "x" << sh.nz;
            for (const auto& b : nodes)
                ASSERT_EQ(ka < order.pack(b[0], b[1], b[2]), node_key(a[0], a[1], a[2]) < node_key(b[0], b[1], b[2]))
                    << sh.nx << "x" << sh.ny << "x" << sh.nz;
        }
    }
}

TEST(LocalDistance3D, RefusesGridsAndPointsItCannotHandle) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Vec3Array good, bad;
    set_points(good, {{0.1f, 0.2f, 0.3f}});
    set_points(bad, {{0.1f, 0.2f, 0.3f}, {nan, 0.2f, 0.3f}});
    struct Case {
        const char* what;
        Mesh3D mesh;
        const Vec3Array* points;
        ErrorKind kind;
    } cases[] = {
        {"one node", Mesh3D(1, 5, 5, 0, 1, 0, 1, 0, 1, 0), &good, ErrorKind::mesh},
        {"empty interval", Mesh3D(4, 5, 5, 0, 1, 1, 1, 0, 1, 0), &good, ErrorKind::mesh},
        {"65537 nodes", Mesh3D(65537, 2, 2, 0, 1, 0, 1, 0, 1, 0), &good, ErrorKind::mesh},
        {"non-finite end", Mesh3D(4, 4, 4, 0, INFINITY, 0, 1, 0, 1, 0), &good, ErrorKind::mesh},
        {"NaN point", cube_mesh(4), &bad, ErrorKind::value},
    };
    for (const Case& c : cases) {
        Ftn3DLocal f;
        f.name = "untouched";
        try {
            compute_local_distance(*c.points, c.mesh, f);
            ADD_FAILURE() << "no error for " << c.what;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.what();
        }
        EXPECT_EQ(f.tags.data, nullptr) << c.what;  // nothing was allocated
    }
}

}  // namespace
}  // namespace lumenfold
