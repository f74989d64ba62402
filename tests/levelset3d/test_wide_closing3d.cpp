// The closing beyond the band works on the shell of nodes its march reached: the fill
// joins runs (the march's gaps enter as whole regions) and the marks near the zero level
// are found around the shell only. Each is checked here against the plain node-by-node
// form on the whole grid, on clouds whose unreached regions touch the shell from two
// sides, touch the grid's border, or lie between two pieces of the band.
#include "levelset3d/wide_closing3d.h"

#include "fixtures3d.h"
#include "levelset3d/fast_tagger3d.h"
#include "levelset3d/local_distance3d.h"
#include "model/work_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace lumenfold {
namespace {

using detail::BandExtension;
using detail::NearZeroNode;
using detail::ShellRuns;

// The band's runs along z (tags above TAG_FAR), as the march is given them.
struct BandRuns {
    std::vector<std::int32_t> starts;
    std::vector<detail::ShellRun> runs;
    std::int32_t first(std::size_t line) const { return starts[line]; }
    const detail::ShellRun& run(std::int32_t r) const { return runs[r]; }
    explicit BandRuns(const Ftn3DLocal& f) {
        const int nz = f.mesh.nz;
        const std::size_t lines = static_cast<std::size_t>(f.mesh.nx) * f.mesh.ny;
        for (std::size_t line = 0; line < lines; ++line) {
            starts.push_back(static_cast<std::int32_t>(runs.size()));
            for (int z = 0; z < nz; ++z) {
                if (f.tags.data[line * nz + z] == TAG_FAR) continue;
                if (z > 0 && f.tags.data[line * nz + z - 1] != TAG_FAR) runs.back().k1 = z;
                else runs.push_back({z, z});
            }
        }
        starts.push_back(static_cast<std::int32_t>(runs.size()));
    }
};

struct Case {
    std::string name;
    std::vector<Vec3> points;
    int n;
};

std::vector<Vec3> joined(std::vector<Vec3> a, const std::vector<Vec3>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Case> cases() {
    return {
        {"sparse sphere (holes wider than the band)", test3d::sphere_cloud(260, 0.7f), 40},
        {"sphere leaving the grid", test3d::sphere_cloud(900, 0.6f, {0.55f, 0.1f, -0.2f}), 37},
        {"two nested spheres (a gap between two shells)",
         joined(test3d::sphere_cloud(500, 0.2f), test3d::sphere_cloud(3000, 0.9f)), 50},
        {"two separate balls", joined(test3d::sphere_cloud(300, 0.3f, {-0.5f, 0, 0}),
                                      test3d::sphere_cloud(200, 0.28f, {0.5f, 0.1f, 0})),
         41},
    };
}

// The plain fill: from every border node at distance at least `level`, through every
// such node.
std::vector<std::uint8_t> plain_fill(const float* e, const std::uint8_t* st, int nx, int ny, int nz, float level) {
    const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;
    std::vector<std::uint8_t> tt(st, st + nodes);
    std::vector<std::size_t> stack;
    auto push = [&](int x, int y, int z) {
        const std::size_t t = (static_cast<std::size_t>(x) * ny + y) * nz + z;
        if (tt[t] == TAG_OUTSIDE || !(e[t] >= level)) return;
        tt[t] = TAG_OUTSIDE;
        stack.push_back(t);
    };
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
            for (int z = 0; z < nz; ++z)
                if (x == 0 || y == 0 || z == 0 || x == nx - 1 || y == ny - 1 || z == nz - 1) push(x, y, z);
    while (!stack.empty()) {
        const std::size_t t = stack.back();
        stack.pop_back();
        const int x = static_cast<int>(t / nz / ny), y = static_cast<int>(t / nz % ny), z = static_cast<int>(t % nz);
        if (x > 0) push(x - 1, y, z);
        if (x < nx - 1) push(x + 1, y, z);
        if (y > 0) push(x, y - 1, z);
        if (y < ny - 1) push(x, y + 1, z);
        if (z > 0) push(x, y, z - 1);
        if (z < nz - 1) push(x, y, z + 1);
    }
    return tt;
}

// The plain marks: nodes with a face neighbour on the other side, every node within
// `reach` of one along each axis, kept where far and known up to reach_top.
std::vector<NearZeroNode> plain_near_zero(const float* e, const std::uint8_t* st, const std::uint8_t* tt, int nx,
                                          int ny, int nz, float reach_top, int reach) {
    auto at = [&](int x, int y, int z) { return (static_cast<std::size_t>(x) * ny + y) * nz + z; };
    const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;
    std::vector<std::uint8_t> change(nodes, 0);
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
            for (int z = 0; z < nz; ++z) {
                const std::size_t t = at(x, y, z);
                auto pair = [&](std::size_t n) {
                    if ((tt[n] == TAG_OUTSIDE) != (tt[t] == TAG_OUTSIDE)) change[t] = change[n] = 1;
                };
                if (x < nx - 1) pair(at(x + 1, y, z));
                if (y < ny - 1) pair(at(x, y + 1, z));
                if (z < nz - 1) pair(at(x, y, z + 1));
            }
    std::vector<NearZeroNode> out;
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
            for (int z = 0; z < nz; ++z) {
                const std::size_t t = at(x, y, z);
                if (st[t] != TAG_FAR || !(e[t] <= reach_top) || !std::isfinite(e[t])) continue;
                bool near = false;
                for (int a = std::max(0, x - reach); a <= std::min(nx - 1, x + reach) && !near; ++a)
                    for (int b = std::max(0, y - reach); b <= std::min(ny - 1, y + reach) && !near; ++b)
                        for (int c = std::max(0, z - reach); c <= std::min(nz - 1, z + reach) && !near; ++c)
                            near = change[at(a, b, c)] != 0;
                if (near) out.push_back({static_cast<std::uint32_t>(t), e[t], tt[t] == TAG_OUTSIDE});
            }
    return out;
}

TEST(WideClosing3D, ShellFillAndMarksMatchTheNodeByNodeForms) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Vec3Array pts;
        test3d::set_points(pts, c.points);
        Ftn3DLocal band;
        compute_local_distance(pts, test3d::cube_mesh(c.n), band);
        const int nx = band.mesh.nx, ny = band.mesh.ny, nz = band.mesh.nz;
        const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;
        const float h = std::max({band.mesh.dx, band.mesh.dy, band.mesh.dz});
        const BandRuns runs(band);
        // two regions, split at the middle plane of x, so that labels are stored
        std::vector<std::int32_t> region(runs.runs.size());
        for (std::size_t line = 0; line + 1 < runs.starts.size(); ++line)
            for (std::int32_t r = runs.starts[line]; r < runs.starts[line + 1]; ++r)
                region[r] = static_cast<int>(line / ny) < nx / 2 ? 0 : 1;
        BandExtension ext(band, runs, region, 2);
        const std::uint8_t* st = band.tags.data;
        // the values, in a grid of their own for the plain forms
        std::vector<float> values(nodes);
        const float* e = values.data();
        auto read_values = [&] {
            for (std::size_t t = 0; t < nodes; ++t) values[t] = BandExtension::value_of(ext.stored()[t]);
        };
        std::vector<std::uint8_t> tt(nodes);
        bool gap_met = false, grown_met = false;
        for (float k : {3.0f, 4.0f, 6.0f}) {
            SCOPED_TRACE(k);
            ext.extend_to((k + 1.0f) * h, default_context());
            read_values();
            ShellRuns shell;
            ext.shell(shell);
            // the shell: every node with a finite distance, none other
            std::vector<std::uint8_t> in_shell(nodes, 0);
            for (std::size_t line = 0; line + 1 < shell.first.size(); ++line)
                for (std::int32_t r = shell.first[line]; r < shell.first[line + 1]; ++r)
                    for (int z = shell.runs[r].k0; z <= shell.runs[r].k1; ++z) in_shell[line * nz + z] = 1;
            std::size_t wrong = 0;
            for (std::size_t t = 0; t < nodes; ++t) wrong += in_shell[t] != (std::isfinite(e[t]) ? 1 : 0);
            EXPECT_EQ(wrong, 0u);

            const bool seeded = detail::fill_beyond_band(ext, shell, k * h, st, tt.data(), nx, ny, nz, default_context());
            const std::vector<std::uint8_t> want = plain_fill(e, st, nx, ny, nz, k * h);
            EXPECT_EQ(seeded, std::count(want.begin(), want.end(), TAG_OUTSIDE) > 0);
            EXPECT_TRUE(tt == want);
            // a grow-back that entered shell nodes (nearer the points than the barrier)
            for (std::size_t t = 0; t < nodes; t += 5)
                if (e[t] >= h && e[t] < k * h && tt[t] != TAG_OUTSIDE) tt[t] = TAG_OUTSIDE;
            const float reach_top = (k + 4.0f) * h;
            ext.extend_to(reach_top, default_context());
            read_values();
            ext.shell(shell);
            // and one that went on beyond the shell into a region the fill did not enter,
            // stopping one node short of the shell (that node is then a
            // sign change the shell's nodes do not see)
            std::vector<std::uint32_t> grown;
            for (std::size_t t = 0; t + 2 < nodes; ++t) {
                if (std::isfinite(e[t]) || tt[t] == TAG_OUTSIDE) continue;
                gap_met = true;
                const bool short_of_shell = (t + 2) % nz >= 2 && std::isinf(e[t + 1]) && std::isfinite(e[t + 2]);
                if (short_of_shell && t % 3 == 0) {
                    tt[t] = TAG_OUTSIDE;
                    grown.push_back(static_cast<std::uint32_t>(t));
                    grown_met = grown_met || short_of_shell;
                }
            }
            const std::vector<NearZeroNode> got =
                detail::near_zero_nodes(ext, shell, grown, reach_top, st, tt.data(), nx, ny, nz, detail::widen_reach);
            const std::vector<NearZeroNode> plain =
                plain_near_zero(e, st, tt.data(), nx, ny, nz, reach_top, detail::widen_reach);
            ASSERT_EQ(got.size(), plain.size());
            EXPECT_FALSE(got.empty());
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].t, plain[i].t) << i;
                EXPECT_EQ(got[i].d, plain[i].d) << i;
                EXPECT_EQ(got[i].out, plain[i].out) << i;
            }
            // the sign changes found while the march stood at (k + 1) h, as the tagging
            // finds them before it marches on to reach_top (the grown nodes lie beyond
            // that shell too): the same far nodes
            BandExtension low(band, runs, region, 2);
            low.extend_to((k + 1.0f) * h, default_context());
            ShellRuns low_shell;
            low.shell(low_shell);
            const std::vector<NearZeroNode> from_low =
                detail::near_zero_nodes(ext, detail::sign_changes(low, low_shell, grown, tt.data(), nx, ny, nz),
                                        reach_top, st, tt.data(), nx, ny, nz, detail::widen_reach);
            ASSERT_EQ(from_low.size(), plain.size());
            for (std::size_t i = 0; i < from_low.size(); ++i) {
                ASSERT_EQ(from_low[i].t, plain[i].t) << i;
                EXPECT_EQ(from_low[i].d, plain[i].d) << i;
                EXPECT_EQ(from_low[i].out, plain[i].out) << i;
            }
        }
        if (c.name.rfind("two nested", 0) == 0 || c.name.rfind("sparse", 0) == 0) {
            EXPECT_TRUE(gap_met);  // the case shows what it is for
            EXPECT_TRUE(grown_met);
        }
    }
}

// The march beyond the band keeps its grid in the target's values until the final pass
// writes them, ghost cells included in its words: those must read 0 again afterwards,
// whether the closing is kept (a sphere sampled about four spacings apart) or every
// barrier fails and the flood as first described stands (an open half sphere).
TEST(WideClosing3D, TheTargetsGhostCellsAreZeroAfterTheMarchWhetherItsResultIsKeptOrNot) {
    struct Ghosts {
        const char* name;
        std::vector<Vec3> points;
        int n;
        bool kept;
    };
    std::vector<Vec3> half;
    for (const Vec3& p : test3d::sphere_cloud(3000, 0.7f))
        if (p.z > 0) half.push_back(p);
    const std::vector<Ghosts> table = {{"sparse sphere", test3d::sphere_cloud(400, 0.7f), 64, true},
                                       {"open half sphere", half, 48, false}};
    for (const Ghosts& c : table) {
        SCOPED_TRACE(c.name);
        Vec3Array pts;
        test3d::set_points(pts, c.points);
        Ftn3DLocal band, target;
        compute_local_distance(pts, test3d::cube_mesh(c.n), band);
        const TagSummary s = fast_tag(band, target);
        EXPECT_EQ(s.inside_found, c.kept);
        if (c.kept) {
            EXPECT_GT(s.barrier, wide_barrier);  // the case shows what it is for
        } else {
            EXPECT_EQ(s.barrier, 1.0f);
        }
        const PaddedArray3D& v = target.values;
        long nonzero = 0, interior = 0;
        for (int k = -3; k < v.nz + 3; ++k)
            for (int j = -3; j < v.ny + 3; ++j)
                for (int i = -3; i < v.nx + 3; ++i) {
                    const bool inner = i >= 0 && i < v.nx && j >= 0 && j < v.ny && k >= 0 && k < v.nz;
                    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v.data[v.index(i, j, k)]);
                    if (inner) interior += bits != 0;
                    else nonzero += bits != 0;
                }
        EXPECT_EQ(nonzero, 0);
        EXPECT_GT(interior, 0);
    }
}

}  // namespace
}  // namespace lumenfold
