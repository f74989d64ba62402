#include "levelset3d/sampling_holes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace lumenfold {

namespace {

// Samples bucketed by cell: the indices sorted by cell (in increasing order within one),
// and an open-addressing table from a cell's key to its run of indices. One lookup per
// cell visited, no allocation per cell.
struct Grid {
    float cell = 1, x0 = 0, y0 = 0, z0 = 0;
    // How far (in cells) a sample's computed place in the cells may be off its true one:
    // the rounding of (v - x0) / cell, with room to spare.
    float slack = 0.01f;
    std::vector<std::uint64_t> slot_key;             // kEmpty where unused
    std::vector<std::uint32_t> slot_begin, slot_end;  // the cell's run in `order`
    std::vector<int> order;
    std::uint64_t mask = 0;
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

    static std::uint64_t key(long i, long j, long k) {
        return (static_cast<std::uint64_t>(i & 0x1FFFFF) << 42) | (static_cast<std::uint64_t>(j & 0x1FFFFF) << 21) |
               static_cast<std::uint64_t>(k & 0x1FFFFF);
    }
    static std::uint64_t mix(std::uint64_t v) {
        v ^= v >> 31;
        v *= 0x9E3779B97F4A7C15ull;
        return v ^ (v >> 29);
    }
    long ix(float v, float o) const { return static_cast<long>(std::floor((v - o) / cell)); }

    void build(const Vec3* p, int n) {
        std::vector<std::pair<std::uint64_t, int>> keyed(static_cast<std::size_t>(n));
        for (int q = 0; q < n; ++q) keyed[static_cast<std::size_t>(q)] = {key(ix(p[q].x, x0), ix(p[q].y, y0), ix(p[q].z, z0)), q};
        std::sort(keyed.begin(), keyed.end());
        order.resize(static_cast<std::size_t>(n));
        std::size_t cells = 0;
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            order[i] = keyed[i].second;
            cells += i == 0 || keyed[i].first != keyed[i - 1].first;
        }
        std::size_t size = 16;
        while (size < 2 * cells) size *= 2;
        mask = size - 1;
        slot_key.assign(size, kEmpty);
        slot_begin.assign(size, 0);
        slot_end.assign(size, 0);
        for (std::size_t i = 0; i < keyed.size();) {
            std::size_t e = i;
            while (e < keyed.size() && keyed[e].first == keyed[i].first) ++e;
            std::uint64_t s = mix(keyed[i].first) & mask;
            while (slot_key[s] != kEmpty) s = (s + 1) & mask;
            slot_key[s] = keyed[i].first;
            slot_begin[s] = static_cast<std::uint32_t>(i);
            slot_end[s] = static_cast<std::uint32_t>(e);
            i = e;
        }
    }
    // True when f(index) is false for every point of the cells within `ring` cells of p's
    // that come nearer p than sqrt(r2) (cells wholly farther are skipped); stops at the first true.
    template <class F>
    bool none_within(const Vec3& p, float r2, long ring, F f) const {
        const long i = ix(p.x, x0), j = ix(p.y, y0), k = ix(p.z, z0);
        // The gap from p to the cells `d` cells away along one axis, at least (in cells,
        // less a margin for the rounding of the cell index).
        auto gap = [&](long d, float v, float o, long at) {
            if (d == 0) return 0.0f;
            const float off = (v - o) / cell - static_cast<float>(at);  // p's place in its cell, 0..1
            const float g = d > 0 ? static_cast<float>(d) - off : off - static_cast<float>(d + 1);
            return std::max(g - slack, 0.0f) * cell;
        };
        for (long a = i - ring; a <= i + ring; ++a) {
            const float ga = gap(a - i, p.x, x0, i);
            for (long b = j - ring; b <= j + ring; ++b) {
                const float gb = gap(b - j, p.y, y0, j);
                for (long c = k - ring; c <= k + ring; ++c) {
                    const float gc = gap(c - k, p.z, z0, k);
                    if (ga * ga + gb * gb + gc * gc >= r2) continue;
                    const std::uint64_t want = key(a, b, c);
                    std::uint64_t s = mix(want) & mask;
                    while (slot_key[s] != want && slot_key[s] != kEmpty) s = (s + 1) & mask;
                    if (slot_key[s] == kEmpty) continue;
                    for (std::uint32_t r = slot_begin[s]; r < slot_end[s]; ++r)
                        if (f(order[r])) return false;
                }
            }
        }
        return true;
    }
    // Calls f(index) for every point in the cells within `ring` cells of p's (a cube).
    template <class F>
    void around(const Vec3& p, long ring, F f) const {
        const long i = ix(p.x, x0), j = ix(p.y, y0), k = ix(p.z, z0);
        for (long a = i - ring; a <= i + ring; ++a)
            for (long b = j - ring; b <= j + ring; ++b)
                for (long c = k - ring; c <= k + ring; ++c) {
                    const std::uint64_t want = key(a, b, c);
                    std::uint64_t s = mix(want) & mask;
                    while (slot_key[s] != want && slot_key[s] != kEmpty) s = (s + 1) & mask;
                    if (slot_key[s] == kEmpty) continue;
                    for (std::uint32_t r = slot_begin[s]; r < slot_end[s]; ++r) f(order[r]);
                }
    }
};

float dist2(const Vec3& a, const Vec3& b) {
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

}  // namespace

float widest_sampling_hole(const Vec3Array& points, float cap, const WorkContext& ctx) {
    const int n = points.count;
    if (n < 3 || !(cap > 0) || !std::isfinite(cap)) return 0;
    const Vec3* p = points.data;
    Vec3 lo = p[0], hi = p[0];
    for (int q = 1; q < n; ++q) {
        lo = Vec3{std::min(lo.x, p[q].x), std::min(lo.y, p[q].y), std::min(lo.z, p[q].z)};
        hi = Vec3{std::max(hi.x, p[q].x), std::max(hi.y, p[q].y), std::max(hi.z, p[q].z)};
    }
    // Cells of about the samples' spacing on a surface filling the box (whatever the cap:
    // on a coarse mesh cells of the cap's size would hold thousands of samples each).
    const float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z, 1e-6f});
    if (!std::isfinite(extent)) return 0;  // coordinates so far apart that their spread overflows
    Grid g;
    g.cell = extent / std::sqrt(static_cast<float>(n)) * 2.0f;
    g.x0 = lo.x;
    g.y0 = lo.y;
    g.z0 = lo.z;
    const float magnitude = std::max({std::fabs(lo.x), std::fabs(lo.y), std::fabs(lo.z), std::fabs(hi.x),
                                      std::fabs(hi.y), std::fabs(hi.z)});
    g.slack = 0.01f + 4e-6f * magnitude / g.cell;
    g.build(p, n);

    // Per sample, the widest empty circle through it and two of its k nearest neighbours.
    constexpr int k = 8;
    const float cap2 = cap * cap * 0.25f;  // radius cap, squared
    std::vector<float> widest(static_cast<std::size_t>(n), 0.0f);
    auto sample = [&](int a, std::vector<std::pair<float, int>>& near) {
        // The k nearest samples: grow the searched cube until k lie within its inner ball,
        // or until it holds every sample within `cap` (a farther one spans no circle of
        // diameter cap or less with this one), so an isolated sample costs a few cubes.
        for (long ring = 1;; ++ring) {
            near.clear();
            g.around(p[a], ring, [&](int q) {
                if (q != a) near.emplace_back(dist2(p[a], p[q]), q);
            });
            const float reach = static_cast<float>(ring) * g.cell;
            if (near.size() >= static_cast<std::size_t>(k)) {
                std::nth_element(near.begin(), near.begin() + (k - 1), near.end());
                if (near[k - 1].first <= reach * reach) break;
            }
            // (Also when every other sample is in: fewer than k in all, a small cloud.)
            if (reach >= cap || near.size() + 1 >= static_cast<std::size_t>(n) || ring > 64) break;
        }
        const int m = std::min<int>(k, static_cast<int>(near.size()));
        std::sort(near.begin(), near.begin() + m);
        float best_r2 = 0;
        for (int s = 0; s < m; ++s)
            for (int t = s + 1; t < m; ++t) {
                const int b = near[static_cast<std::size_t>(s)].second, c = near[static_cast<std::size_t>(t)].second;
                const Vec3 u{p[b].x - p[a].x, p[b].y - p[a].y, p[b].z - p[a].z};
                const Vec3 v{p[c].x - p[a].x, p[c].y - p[a].y, p[c].z - p[a].z};
                const Vec3 w{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
                const float ww = w.x * w.x + w.y * w.y + w.z * w.z;
                const float uu = u.x * u.x + u.y * u.y + u.z * u.z, vv = v.x * v.x + v.y * v.y + v.z * v.z;
                if (!(ww > 1e-12f * uu * vv)) continue;  // (nearly) on a line
                // Circumcentre a + (|u|^2 (v x w) + |v|^2 (w x u)) / (2 |w|^2).
                const Vec3 vw{v.y * w.z - v.z * w.y, v.z * w.x - v.x * w.z, v.x * w.y - v.y * w.x};
                const Vec3 wu{w.y * u.z - w.z * u.y, w.z * u.x - w.x * u.z, w.x * u.y - w.y * u.x};
                const float f = 0.5f / ww;
                const Vec3 o{p[a].x + (uu * vw.x + vv * wu.x) * f, p[a].y + (uu * vw.y + vv * wu.y) * f,
                             p[a].z + (uu * vw.z + vv * wu.z) * f};
                const float r2 = dist2(o, p[a]);
                if (!(r2 > best_r2 && r2 <= cap2)) continue;  // also a circle whose centre is not finite
                // Empty: no sample strictly inside the ball on the circle. The samples of the
                // neighbour search come first: most balls that hold one hold one of them.
                const float inside = r2 * 0.999f;
                bool empty = true;
                for (const std::pair<float, int>& e : near)
                    if (e.second != b && e.second != c && dist2(o, p[e.second]) < inside) {
                        empty = false;
                        break;
                    }
                if (empty)
                    empty = g.none_within(o, inside, static_cast<long>(std::ceil(std::sqrt(r2) / g.cell)),
                                          [&](int q) { return q != a && q != b && q != c && dist2(o, p[q]) < inside; });
                if (empty) best_r2 = r2;
            }
        widest[static_cast<std::size_t>(a)] = 2 * std::sqrt(best_r2);
    };
    // Samples in chunks over the context's threads; each writes its own entries only. Each
    // chunk first asks the interrupter (a Cancel after the distance is done stops here).
    constexpr int chunk = 256;
    const int chunks = (n + chunk - 1) / chunk;
    StepScope scope(ctx, "the widest hole between the samples");
    ctx.tasks(chunks, [&](int c) {
        ctx.check(static_cast<std::size_t>(c), static_cast<std::size_t>(chunks));
        std::vector<std::pair<float, int>> near;
        for (int a = c * chunk, e = std::min(n, a + chunk); a < e; ++a) sample(a, near);
    });
    // A few samples see a spurious wide circle (neighbours on two sheets of a crease or a
    // thin part), so the width is the one that all but one sample in a thousand stay under.
    const std::size_t at = static_cast<std::size_t>(static_cast<double>(n - 1) * 0.999);
    std::nth_element(widest.begin(), widest.begin() + static_cast<std::ptrdiff_t>(at), widest.end());
    return widest[at];
}

std::string hole_warning(const Vec3Array& points, const Mesh3D& mesh, const WorkContext& ctx) {
    const float h = std::max({mesh.dx, mesh.dy, mesh.dz});
    if (!(h > 0)) return {};
    const float widest = widest_sampling_hole(points, 8 * h, ctx);
    const float spacings = widest / h;
    if (!(spacings > hole_warning_spacings)) return {};
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "the points leave holes of up to %.1f spacings at this mesh: Evolve will pull the surface apart "
                  "between them; tick smooth, or use a coarser mesh",
                  spacings);
    return buf;
}

}  // namespace lumenfold
