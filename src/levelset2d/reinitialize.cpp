/*
 * Turns a level function into a signed distance around its zero contour, which it first extracts
 * as points on grid edges. The old signs are saved before anything else, because the march then
 * overwrites phi with unsigned distances. A last pass over the same nodes puts the signs back.
 */
#include "levelset2d/reinitialize.h"

#include "levelset2d/distance2d.h"
#include "levelset2d/grid_checks.h"
#include "model/zero_level.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lumenfold {

namespace {
struct CellCrossing {
    std::int64_t cell;  // i * (ny - 1) + j: the order the cells are appended in
    Vec2 p, q;
};
}  // namespace

void extract_zero_contour(Ftn2D& phi, Pts2D& contour) {
    levelset2d_detail::check_function(phi, "zero contour");
    const Mesh2D& m = phi.mesh;
    const int nx = m.nx, ny = m.ny;
    PaddedArray2D& v = phi.values;
    const std::ptrdiff_t row = v.row_stride();

    // Must precede the scan: an end value of exactly 0 makes the edge's product 0, so a contour
    // through that node would go unseen.
    nudge_zeros(&v.at(0, 0), nx, ny, 1, row, 0);

    std::vector<float> xs(static_cast<std::size_t>(nx)), ys(static_cast<std::size_t>(ny));
    for (int i = 0; i < nx; ++i) xs[static_cast<std::size_t>(i)] = m.coord_x(i);
    for (int j = 0; j < ny; ++j) ys[static_cast<std::size_t>(j)] = m.coord_y(j);

    // Cells are scanned in memory order and the few that cross are sorted back into the
    // append order (i outer, j inner).
    std::vector<CellCrossing> found;
    for (int j = 0; j < ny - 1; ++j) {
        const float* r0 = &v.at(0, j);
        const float* r1 = r0 + row;
        const float y0 = ys[static_cast<std::size_t>(j)], y1 = ys[static_cast<std::size_t>(j) + 1];
        for (int i = 0; i < nx - 1; ++i) {
            // The upper edge (c, d) needs no test here: if it alone crossed, the count would be 1
            // and the cell would be dropped anyway.
            const float a = r0[i], b = r0[i + 1], c = r1[i], d = r1[i + 1];
            // Most cells have one sign on all corners: no crossing to compute.
            if (!(a * b < 0) && !(a * c < 0) && !(b * d < 0)) continue;
            Vec2 pts[4];
            if (square_crossings(a, b, c, d, xs[static_cast<std::size_t>(i)], xs[static_cast<std::size_t>(i) + 1], y0,
                                 y1, pts) != 2)
                continue;
            // Since j stays below ny - 1, no two cells share a key and the unstable sort has no
            // ties. With ny = 4, cell (0, 2) has key 2 and cell (1, 0) key 3.
            found.push_back(CellCrossing{std::int64_t(i) * (ny - 1) + j, pts[0], pts[1]});
        }
    }
    std::sort(found.begin(), found.end(), [](const CellCrossing& l, const CellCrossing& r) { return l.cell < r.cell; });
    for (const CellCrossing& k : found) {
        contour.points.push_back(k.p);
        contour.points.push_back(k.q);
    }
}

void reinitialize(Ftn2D& phi, const WorkContext& ctx) {
    levelset2d_detail::check_function(phi, "reinitialisation");
    const int nx = phi.mesh.nx, ny = phi.mesh.ny;
    // Taken before the nudge, so a node that was exactly 0 counts as non-negative even if a
    // negative neighbour pulls it below 0.
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    for (int j = 0; j < ny; ++j) {
        const float* r = &phi.values.at(0, j);
        std::uint8_t* mk = mask.data() + static_cast<std::size_t>(j) * nx;
        for (int i = 0; i < nx; ++i) mk[i] = r[i] < 0 ? 0 : 1;
    }
    Pts2D contour;
    extract_zero_contour(phi, contour);
    {
        Distance2D march;
        const Mesh2D m = phi.mesh;
        march.compute(contour, m, phi, ctx);
    }
    for (int j = 0; j < ny; ++j) {
        float* r = &phi.values.at(0, j);
        const std::uint8_t* mk = mask.data() + static_cast<std::size_t>(j) * nx;
        for (int i = 0; i < nx; ++i)
            if (mk[i] == 0) r[i] = r[i] * -1.0f;
    }
}

}  // namespace lumenfold
