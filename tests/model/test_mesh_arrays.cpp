/*
 * Pins down where meshes place their nodes, how the grid arrays over them lie in memory, how the
 * vector arrays grow, and which meshes the guard functions refuse. Padded arrays add three ghost
 * layers on each side of the node counts, while the byte grids add none. The guards turn an
 * unusable mesh, or a byte count that cannot fit, into a MeshError whose text is checked by
 * fragment.
 */
#include "model/arrays.h"
#include "model/errors.h"
#include "model/mesh.h"
#include "model/mesh_guard.h"
#include "model/vec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lumenfold;

// With a last argument of 0 the points include both ends, so 11 points over 0..1 leave 10 gaps of
// 0.1; with 1 they are cell centres, so 10 cells give the same 0.1 and start at 0.05.
TEST(Mesh, NodeAndCellSpacingAndCoordinates) {
    Mesh1D node(11, 0.f, 1.f, 0);
    EXPECT_FLOAT_EQ(node.dx, 0.1f);
    EXPECT_FLOAT_EQ(node.coord_x(10), 1.0f);
    Mesh1D cell(10, 0.f, 1.f, 1);
    EXPECT_FLOAT_EQ(cell.dx, 0.1f);
    EXPECT_FLOAT_EQ(cell.coord_x(0), 0.05f);
    Mesh3D m(5, 3, 2, -1.f, 1.f, 0.f, 2.f, 4.f, 5.f, 0);
    EXPECT_FLOAT_EQ(m.dx, 0.5f);
    EXPECT_FLOAT_EQ(m.dy, 1.0f);
    EXPECT_FLOAT_EQ(m.dz, 1.0f);
    EXPECT_FLOAT_EQ(m.coord_z(1), 5.0f);
    // Ghost indices follow the same formula.
    EXPECT_FLOAT_EQ(m.coord_x(-2), -2.0f);
}

TEST(Mesh, SingleNodeAxisHasNoFiniteSpacing) {
    Mesh1D m(1, 0.f, 1.f, 0);
    EXPECT_TRUE(std::isinf(m.dx));
    Mesh1D flat(1, 2.f, 2.f, 0);
    EXPECT_TRUE(std::isnan(flat.dx));
    EXPECT_TRUE(std::isnan(flat.coord_x(0)));
}

TEST(Mesh, IndexTruncatesTowardZeroAndNeverConvertsNaN) {
    Mesh2D m(11, 11, 0.f, 1.f, 0.f, 1.f, 0);
    struct Case {
        float x;
        int want;
    };
    // Truncation sends -1.5 spacings to -1, where floor would give -2. Converting NaN or an
    // out-of-range float to int is undefined in C++, so NaN maps to -1 and large values stop at
    // plus or minus 2^30.
    const Case cases[] = {
        {0.f, 0},
        {0.35f, 3},
        {1.0f, 10},
        {-0.5f * m.dx, 0},
        {-1.5f * m.dx, -1},
        {std::numeric_limits<float>::quiet_NaN(), -1},
        {std::numeric_limits<float>::infinity(), 1 << 30},
        {-std::numeric_limits<float>::infinity(), -(1 << 30)},
        {1e30f, 1 << 30},
    };
    for (const Case& c : cases) EXPECT_EQ(m.index_x(c.x), c.want) << "x = " << c.x;
}

TEST(PaddedArrays, LayoutAndStrides) {
    PaddedArray2D a;
    a.allocate(0, 0);
    EXPECT_EQ(a.cell_count(), 36u);
    a.release();
    a.allocate(4, 2);
    // x runs fastest with a row of 4 + 6 = 10 cells, so node (0, 0) lies at 3 * 10 + 3 = 33 and
    // (3, 1) another 13 cells on.
    EXPECT_EQ(&a.at(0, 0), a.data + 33);
    EXPECT_EQ(&a.at(3, 1), a.data + 46);
    EXPECT_EQ(&a.at(-3, -3), a.data);

    PaddedArray3D b;
    b.allocate(0, 0, 0);
    EXPECT_EQ(b.cell_count(), 216u);
    EXPECT_EQ(b.origin, 129);
    b.release();
    b.allocate(2, 3, 4);
    EXPECT_EQ(b.row_stride, 8);
    EXPECT_EQ(b.slice_stride, 72);
    EXPECT_EQ(&b.at(-3, -3, -3), b.data);
    // The far ghost corner is the last of 8 * 9 * 10 = 720 cells: 7 + 8 * 8 + 9 * 72 = 719.
    EXPECT_EQ(&b.at(4, 5, 6), b.data + b.cell_count() - 1);
    for (std::size_t c = 0; c < b.cell_count(); ++c) ASSERT_EQ(b.data[c], 0.f) << "allocation leaves no garbage";
}

TEST(UnpaddedGrids, AddressingAndResize) {
    ByteArray3D t;
    t.allocate(2, 3, 4);
    // Unlike in the padded arrays, the last index runs fastest here.
    EXPECT_EQ(&t.at(1, 2, 3), t.data + (1 * 3 + 2) * 4 + 3);
    std::uint8_t* before = t.data;
    t.at(0, 0, 1) = 7;
    t.resize(2, 3, 4);
    EXPECT_EQ(t.data, before) << "same sizes keep the block";
    EXPECT_EQ(t.at(0, 0, 1), 7);
    t.resize(3, 3, 4);
    EXPECT_EQ(t.nx, 3);
    EXPECT_EQ(t.at(0, 0, 1), 0);
    ByteArray2D b;
    b.allocate(3, 5);
    EXPECT_EQ(b.at(2, 4), b.data + 14);
}

TEST(Vectors, CrossAndGrowth) {
    Vec3 a{1, 2, 3}, b{2, 4, 6};
    // b is twice a, so the cross product is zero and dividing by its length would give NaN; the
    // zero vector comes back instead.
    Vec3 c = Vec3::normalized_cross(a, b);
    EXPECT_EQ(c.x, 0.f);
    EXPECT_EQ(c.y, 0.f);
    EXPECT_EQ(c.z, 0.f);
    Vec3 ex{1, 0, 0}, ey{0, 1, 0};
    Vec3 ez = Vec3::normalized_cross(ex, ey);
    EXPECT_EQ(ez.z, 1.f);

    Vec3Array arr;
    // Capacity goes from c to 2c + 1, and only when a push finds the array full.
    const int caps[] = {1, 3, 3, 7, 7, 7, 7, 15};
    for (int n = 0; n < 8; ++n) {
        arr.push_back(Vec3{float(n), 0, 0});
        EXPECT_EQ(arr.capacity, caps[n]) << "after push " << n + 1;
        EXPECT_EQ(arr.count, n + 1);
    }
    for (int n = 0; n < 8; ++n) EXPECT_EQ(arr[n].x, float(n)) << "growth keeps the elements";

    Vec2Array v;
    v.reset_capacity(4);
    EXPECT_EQ(v.capacity, 4);
    v.push_back(Vec2{1, 1});
    v.reset_capacity(2);
    EXPECT_EQ(v.count, 1) << "enough capacity: nothing changes";
}

TEST(MeshGuard, RefusesBadMeshesWithClearMessages) {
    struct Case {
        Mesh3D m;
        int min_nodes;
        const char* fragment;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // In the last case both ends are finite, but their difference of 6e38 exceeds the largest
    // float, about 3.4e38.
    const Case cases[] = {
        {Mesh3D(1, 5, 5, 0, 1, 0, 1, 0, 1, 0), 2, "at least 2 nodes"},
        {Mesh3D(0, 5, 5, 0, 1, 0, 1, 0, 1, 0), 1, "at least 1 node"},
        {Mesh3D(5, 5, 5, 0, inf, 0, 1, 0, 1, 0), 1, "x interval must have finite ends"},
        {Mesh3D(5, 5, 5, 0, 1, 0, 1, std::nanf(""), 1, 0), 1, "z interval"},
        {Mesh3D(5, 5, 5, 0, 1, 2, 2, 0, 1, 0), 2, "y interval is empty"},
        {Mesh3D(5, 5, 5, -3e38f, 3e38f, 0, 1, 0, 1, 0), 1, "x spacing is not finite"},
    };
    for (const Case& c : cases) {
        try {
            check_mesh(c.m, c.min_nodes);
            ADD_FAILURE() << "accepted: " << c.fragment;
        } catch (const MeshError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(check_mesh(Mesh3D(2, 2, 2, 0, 1, 0, 1, 0, 1, 0), 2));
    EXPECT_NO_THROW(check_mesh(Mesh2D(1, 1, 3, 3, 0, 1, 0), 1)) << "a one-node axis is fine for sampling";
}

TEST(MeshGuard, MemoryCheckRefusesWhatCannotFit) {
    Mesh3D huge(2000, 2000, 2000, 0, 1, 0, 1, 0, 1, 0);
    std::uint64_t need = padded_bytes(huge) * 3;
    // 2006^3 cells of 4 bytes, three times, come to about 96.87e9 bytes, just above 90 GiB
    // (96.64e9); 2000^3 cells without ghost layers would give 96.0e9 and fail.
    EXPECT_GT(need, 90ull << 30);
    try {
        check_memory(need, "a 2000 x 2000 x 2000 mesh");
        ADD_FAILURE() << "a 96 GB request was accepted";
    } catch (const MeshError& e) {
        EXPECT_NE(std::string(e.what()).find("MiB are available"), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(check_memory(1 << 20, "one MiB"));
}
