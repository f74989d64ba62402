#include "levelset3d/cloud_spacing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace lumenfold {

std::vector<float> nearest_neighbour_distances(const Vec3Array& points, const WorkContext& ctx) {
    const int n = points.count;
    std::vector<float> out;
    if (n < 2) return out;
    // The cells are sized from the box of the middle 96 % of the points on each axis, so a
    // few far-off points do not make them huge; cells about four points each if the points
    // lay on a plane across that box. Indices are clamped, so far-off points land in far
    // cells without overflow.
    double lo[3], hi[3];
    {
        std::vector<float> c(static_cast<std::size_t>(n));
        for (int axis = 0; axis < 3; ++axis) {
            for (int q = 0; q < n; ++q)
                c[static_cast<std::size_t>(q)] = axis == 0 ? points[q].x : axis == 1 ? points[q].y : points[q].z;
            const std::size_t a = static_cast<std::size_t>(0.02 * (n - 1)),
                              b = static_cast<std::size_t>(0.98 * (n - 1));
            std::nth_element(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(a), c.end());
            lo[axis] = c[a];
            std::nth_element(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(b), c.end());
            hi[axis] = c[b];
        }
    }
    const double ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
    const double area = std::max({ex * ey, ey * ez, ex * ez});
    double cell = std::sqrt(4.0 * area / n);
    if (!(cell > 0) || !std::isfinite(cell)) cell = std::max({ex, ey, ez});
    if (!(cell > 0) || !std::isfinite(cell)) cell = 1.0;  // (nearly) all points at one place
    auto index = [&](float v, double from) {
        const double t = std::floor((double(v) - from) / cell);
        return static_cast<std::int64_t>(std::clamp(t, -1e12, 1e12));
    };
    auto key = [](std::int64_t i, std::int64_t j, std::int64_t k) {
        return static_cast<std::uint64_t>(i) * 73856093u ^ static_cast<std::uint64_t>(j) * 19349663u ^
               static_cast<std::uint64_t>(k) * 83492791u;
    };
    struct Cell {
        std::int64_t i, j, k;
        std::vector<int> members;
    };
    std::unordered_multimap<std::uint64_t, Cell> cells;
    auto find = [&](std::int64_t i, std::int64_t j, std::int64_t k) -> Cell* {
        auto range = cells.equal_range(key(i, j, k));
        for (auto it = range.first; it != range.second; ++it)
            if (it->second.i == i && it->second.j == j && it->second.k == k) return &it->second;
        return nullptr;
    };
    for (int q = 0; q < n; ++q) {
        const std::int64_t i = index(points[q].x, lo[0]), j = index(points[q].y, lo[1]), k = index(points[q].z, lo[2]);
        Cell* c = find(i, j, k);
        if (!c) c = &cells.emplace(key(i, j, k), Cell{i, j, k, {}})->second;
        c->members.push_back(q);
    }
    const std::int64_t span = 1 << 20;  // shells beyond `shells` give way to a full search
    out.resize(static_cast<std::size_t>(n));
    auto nearest_of = [&](int q) {
        const Vec3 p = points[q];
        const std::int64_t ci = index(p.x, lo[0]), cj = index(p.y, lo[1]), ck = index(p.z, lo[2]);
        double best = std::numeric_limits<double>::infinity();
        // Shells of cells around the point's own, until no closer point can lie beyond;
        // a point that is far from every other (more than a few shells) looks at all.
        constexpr std::int64_t shells = 6;
        for (std::int64_t r = 0; r <= span; ++r) {
            if (std::isfinite(best) && static_cast<double>(r - 1) * cell > std::sqrt(best)) break;
            if (r > shells) {
                for (int m = 0; m < n; ++m) {
                    if (m == q) continue;
                    const double dx = double(points[m].x) - p.x, dy = double(points[m].y) - p.y,
                                 dz = double(points[m].z) - p.z;
                    best = std::min(best, dx * dx + dy * dy + dz * dz);
                }
                break;
            }
            for (std::int64_t i = ci - r; i <= ci + r; ++i)
                for (std::int64_t j = cj - r; j <= cj + r; ++j)
                    for (std::int64_t k = ck - r; k <= ck + r; ++k) {
                        if (std::max({std::abs(i - ci), std::abs(j - cj), std::abs(k - ck)}) != r) continue;
                        const Cell* c = find(i, j, k);
                        if (!c) continue;
                        for (int m : c->members) {
                            if (m == q) continue;
                            const double dx = double(points[m].x) - p.x, dy = double(points[m].y) - p.y,
                                         dz = double(points[m].z) - p.z;
                            best = std::min(best, dx * dx + dy * dy + dz * dz);
                        }
                    }
        }
        out[static_cast<std::size_t>(q)] = static_cast<float>(std::sqrt(best));
    };
    // Every point's distance on its own (the cells are only read): chunks over the
    // threads, each asking the interrupter first.
    constexpr int chunk = 1024;
    const int chunks = (n + chunk - 1) / chunk;
    StepScope scope(ctx, "the spacing of the samples");
    ctx.tasks(chunks, [&](int ch) {
        ctx.check(static_cast<std::size_t>(ch), static_cast<std::size_t>(chunks));
        for (int q = ch * chunk, last = std::min(n, q + chunk); q < last; ++q) nearest_of(q);
    });
    return out;
}

float suggested_spacing(const Vec3Array& points, const WorkContext& ctx) {
    std::vector<float> d = nearest_neighbour_distances(points, ctx);
    if (d.empty()) return 0;
    const std::size_t at = std::min(d.size() - 1, static_cast<std::size_t>(0.99 * double(d.size())));
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(at), d.end());
    return 0.7f * d[at];
}

}  // namespace lumenfold
