#include "levelset2d/reinitialize.h"

#include "levelset2d/distance2d.h"
#include "levelset2d/grid_checks.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lumenfold {

namespace {
constexpr float nudge = 0.2f;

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

    // Zero nudging. A node reads only its +x and +y neighbours, which both come later in
    // either scan order (i outer or memory order), so each reads values from before the
    // pass and memory order gives the same result.
    for (int j = 0; j < ny; ++j) {
        float* r = &v.at(0, j);
        for (int i = 0; i < nx; ++i) {
            if (r[i] != 0.0f) continue;
            if (i < nx - 1 && r[i + 1] != 0.0f) r[i] = nudge * r[i + 1];
            else if (j < ny - 1 && r[i + row] != 0.0f) r[i] = nudge * r[i + row];
        }
    }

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
            const float a = r0[i], b = r0[i + 1], c = r1[i], d = r1[i + 1];
            const bool ab = a * b < 0, ac = a * c < 0, bd = b * d < 0, cd = c * d < 0;
            if (int(ab) + int(ac) + int(bd) + int(cd) != 2) continue;
            const float x0 = xs[static_cast<std::size_t>(i)], x1 = xs[static_cast<std::size_t>(i) + 1];
            Vec2 pts[2];
            int n = 0;
            if (ab) pts[n++].set(x0 - a * (x1 - x0) / (b - a), y0);
            if (ac) pts[n++].set(x0, y0 - a * (y1 - y0) / (c - a));
            if (bd) pts[n++].set(x1, y0 - b * (y1 - y0) / (d - b));
            if (cd) pts[n++].set(x0 - c * (x1 - x0) / (d - c), y1);
            found.push_back(CellCrossing{std::int64_t(i) * (ny - 1) + j, pts[0], pts[1]});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const CellCrossing& l, const CellCrossing& r) { return l.cell < r.cell; });
    for (const CellCrossing& k : found) {
        contour.points.push_back(k.p);
        contour.points.push_back(k.q);
    }
}

void reinitialize(Ftn2D& phi) {
    levelset2d_detail::check_function(phi, "reinitialisation");
    const int nx = phi.mesh.nx, ny = phi.mesh.ny;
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
        march.compute(contour, m, phi);
    }
    for (int j = 0; j < ny; ++j) {
        float* r = &phi.values.at(0, j);
        const std::uint8_t* mk = mask.data() + static_cast<std::size_t>(j) * nx;
        for (int i = 0; i < nx; ++i)
            if (mk[i] == 0) r[i] = r[i] * -1.0f;
    }
}

}  // namespace lumenfold
