#include "levelset3d/wide_closing3d.h"

#include <cmath>
#include <cstring>

namespace lumenfold::detail {

void BandExtension::extend_to(float limit, const WorkContext& ctx) {
    std::size_t popped = 0;
    while (!heap_.empty() && !(heap_.top().key > limit)) {
        if (++popped % check_interval == 0) ctx.check(popped, e_.size());
        const Entry top = heap_.top();
        heap_.pop();
        if (known_[top.t]) continue;
        known_[top.t] = 1;
        const std::size_t rest = top.t / nz_;
        const int c[3] = {static_cast<int>(rest / ny_), static_cast<int>(rest % ny_),
                          static_cast<int>(top.t % nz_)};
        neighbours(top.t, c, [&](std::size_t n, const int* cn) {
            if (!known_[n]) offer(n, cn);
        });
    }
}

void BandExtension::offer(std::size_t t, const int c[3]) {
    const int count[3] = {nx_, ny_, nz_};
    const std::size_t step[3] = {sx_, sy_, 1};
    double a[3], hs[3];
    std::int32_t from[3];
    int m = 0;
    for (int axis = 0; axis < 3; ++axis) {
        float best = std::numeric_limits<float>::infinity();
        std::int32_t label = -1;
        if (c[axis] > 0 && known_[t - step[axis]]) {
            best = e_[t - step[axis]];
            label = label_[t - step[axis]];
        }
        if (c[axis] < count[axis] - 1 && known_[t + step[axis]] && e_[t + step[axis]] < best) {
            best = e_[t + step[axis]];
            label = label_[t + step[axis]];
        }
        if (label < 0) continue;
        // insertion by value, ties keep the axis order
        int at = m++;
        while (at > 0 && a[at - 1] > best) {
            a[at] = a[at - 1];
            hs[at] = hs[at - 1];
            from[at] = from[at - 1];
            --at;
        }
        a[at] = best;
        hs[at] = h_[axis];
        from[at] = label;
    }
    if (m == 0) return;
    double u = a[0] + hs[0];
    for (int used = 2; used <= m && u > a[used - 1]; ++used) {
        double A = 0, B = 0, C = -1;
        for (int i = 0; i < used; ++i) {
            const double w = 1.0 / (hs[i] * hs[i]);
            A += w;
            B += a[i] * w;
            C += a[i] * a[i] * w;
        }
        const double disc = B * B - A * C;
        if (!(disc >= 0)) break;
        u = (B + std::sqrt(disc)) / A;
    }
    const float v = static_cast<float>(u);
    if (!(v < e_[t])) return;
    e_[t] = v;
    label_[t] = from[0];
    heap_.push(Entry{v, static_cast<std::uint32_t>(t)});
}

void dilate_lines(std::uint8_t* mask, int nx, int ny, int nz, int reach) {
    if (reach <= 0) return;
    const std::size_t sx = static_cast<std::size_t>(ny) * nz, sy = nz;
    // One axis over `count` slabs of `len` bytes, `step` apart, from `base`.
    std::vector<std::uint8_t> ring, keep;
    auto axis = [&](std::uint8_t* base, std::size_t step, int count, std::size_t len) {
        ring.resize(static_cast<std::size_t>(reach) * len);
        keep.resize(len);
        for (int i = 0; i < count; ++i) {
            std::uint8_t* slab = base + i * step;
            std::memcpy(keep.data(), slab, len);
            for (int j = std::max(0, i - reach); j < i; ++j) {
                const std::uint8_t* o = ring.data() + static_cast<std::size_t>(j % reach) * len;
                for (std::size_t b = 0; b < len; ++b) slab[b] |= o[b];
            }
            for (int j = i + 1; j <= std::min(count - 1, i + reach); ++j) {
                const std::uint8_t* o = base + j * step;
                for (std::size_t b = 0; b < len; ++b) slab[b] |= o[b];
            }
            std::memcpy(ring.data() + static_cast<std::size_t>(i % reach) * len, keep.data(), len);
        }
    };
    axis(mask, sx, nx, sx);
    for (int x = 0; x < nx; ++x) axis(mask + x * sx, sy, ny, sy);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(nz));
    for (std::size_t l = 0; l < static_cast<std::size_t>(nx) * ny; ++l) {
        std::uint8_t* m = mask + l * sy;
        std::memcpy(line.data(), m, line.size());
        int set = 0;  // set nodes in the window [z - reach, z + reach]
        for (int j = 0; j < std::min(nz, reach); ++j) set += line[j];
        for (int z = 0; z < nz; ++z) {
            if (z + reach < nz) set += line[z + reach];
            if (z - reach - 1 >= 0) set -= line[z - reach - 1];
            m[z] = set > 0;
        }
    }
}

}  // namespace lumenfold::detail
