#include "levelset3d/wide_closing3d.h"

#include "levelset3d/run_regions.h"
#include "model/signals.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

namespace lumenfold::detail {

void BandExtension::extend_to(float limit, const WorkContext& ctx) {
    std::size_t popped = 0;
    constexpr std::size_t ahead = 8;  // entries fetched ahead
    while (queued() && !(key_of(top()) > limit)) {
        if (++popped % check_interval == 0) ctx.check(popped, n_);
        if (at_ + ahead < open_.size()) {
            const std::size_t u = static_cast<std::uint32_t>(open_[at_ + ahead]);
            const std::uint32_t* p = e_ + u;
            __builtin_prefetch(p);
            if (u >= sy_) __builtin_prefetch(p - sy_);
            if (u + sy_ < n_) __builtin_prefetch(p + sy_);
            if (u >= sx_) __builtin_prefetch(p - sx_);
            if (u + sx_ < n_) __builtin_prefetch(p + sx_);
        }
        const std::uint32_t t = static_cast<std::uint32_t>(pop());
        if (known(t)) continue;
        e_[t] ^= sign_bit;  // (negated: known)
        // (the grid has fewer than 2^32 nodes: 32-bit divisions)
        const std::uint32_t rest = t / static_cast<std::uint32_t>(nz_);
        const int c[3] = {static_cast<int>(rest / static_cast<std::uint32_t>(ny_)),
                          static_cast<int>(rest % static_cast<std::uint32_t>(ny_)),
                          static_cast<int>(t - rest * static_cast<std::uint32_t>(nz_))};
        neighbours(t, c, [&](std::size_t n, const int* cn) {
            if (!known(n)) offer(n, cn);
        });
    }
}

void BandExtension::offer(std::size_t t, const int c[3]) {
    const int count[3] = {nx_, ny_, nz_};
    const std::size_t step[3] = {sx_, sy_, 1};
    const bool labelled = labelled_;
    double a[3], hs[3];
    std::int32_t from[3];
    int m = 0;
    for (int axis = 0; axis < 3; ++axis) {
        float best = std::numeric_limits<float>::infinity();
        std::int32_t label = 0;
        bool found = false;
        if (c[axis] > 0 && known(t - step[axis])) {
            best = -get(t - step[axis]);
            if (labelled) label = label_[t - step[axis]];
            found = true;
        }
        if (c[axis] < count[axis] - 1 && known(t + step[axis]) && -get(t + step[axis]) < best) {
            best = -get(t + step[axis]);
            if (labelled) label = label_[t + step[axis]];
            found = true;
        }
        if (!found) continue;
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
    if (!(v < get(t))) return;
    if (!marched_of(e_[t])) touch(static_cast<std::size_t>(c[0]) * ny_ + c[1], c[2]);
    set(t, v);
    if (labelled) label_[t] = from[0];
    push(entry(v, t));
}

void BandExtension::push(std::uint64_t q) {
    const std::size_t b = bucket_of(key_of(q));
    if (b < next_) {
        heap_.push_back(q);
        std::push_heap(heap_.begin(), heap_.end(), std::greater<std::uint64_t>());
        return;
    }
    if (b >= buckets_.size()) buckets_.resize(b + 1);
    buckets_[b].push_back(q);
}

namespace {

// Sorts v in increasing order. The value's bits first, least significant byte first, one
// stable counting pass per byte, skipping the bytes every entry shares (within a bucket most
// of the value's bits are the same); entries of equal value are then in the order they were
// queued, and each such run (most are single entries) is sorted by index: the order of the
// whole entries, without the passes over the index's four bytes. Small ones by comparison.
// spare is room of the same size.
void sort_entries(std::vector<std::uint64_t>& v, std::vector<std::uint64_t>& spare) {
    const std::size_t n = v.size();
    if (n < 512) {
        std::sort(v.begin(), v.end());
        return;
    }
    std::uint32_t count[4][256] = {};
    for (const std::uint64_t q : v)
        for (int b = 0; b < 4; ++b) ++count[b][(q >> (32 + 8 * b)) & 0xff];
    spare.resize(n);
    for (int b = 0; b < 4; ++b) {
        const int shift = 32 + 8 * b;
        std::uint32_t* c = count[b];
        if (c[(v[0] >> shift) & 0xff] == n) continue;  // one value of this byte
        std::uint32_t sum = 0;
        for (int d = 0; d < 256; ++d) {
            const std::uint32_t k = c[d];
            c[d] = sum;
            sum += k;
        }
        for (const std::uint64_t q : v) spare[c[(q >> shift) & 0xff]++] = q;
        v.swap(spare);
    }
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && (v[j] >> 32) == (v[i] >> 32)) ++j;
        if (j - i > 1) std::sort(v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(j));
        i = j;
    }
}

}  // namespace

bool BandExtension::queued() {
    while (at_ == open_.size() && heap_.empty() && next_ < buckets_.size()) {
        // (the buffer of the entries opened before is kept as the sort's room when it is
        // the larger, so that the sort does not ask for fresh memory per bucket)
        std::vector<std::uint64_t>& bucket = buckets_[next_++];
        open_.swap(bucket);
        if (bucket.capacity() > spare_.capacity()) spare_.swap(bucket);
        std::vector<std::uint64_t>().swap(bucket);
        sort_entries(open_, spare_);
        at_ = 0;
    }
    return at_ < open_.size() || !heap_.empty();
}

std::uint64_t BandExtension::top() const {
    if (heap_.empty()) return open_[at_];
    if (at_ == open_.size()) return heap_.front();
    return std::min(open_[at_], heap_.front());
}

std::uint64_t BandExtension::pop() {
    if (at_ < open_.size() && (heap_.empty() || open_[at_] < heap_.front())) return open_[at_++];
    std::pop_heap(heap_.begin(), heap_.end(), std::greater<std::uint64_t>());
    const std::uint64_t q = heap_.back();
    heap_.pop_back();
    return q;
}

namespace {

// Sets bits k0 to k1 (inclusive) of the bit row m (bit k of word k / 64).
void set_bits(std::uint64_t* m, int k0, int k1) {
    for (int w = k0 >> 6; w <= k1 >> 6; ++w) {
        const int lo = std::max(k0 - w * 64, 0), hi = std::min(k1 - w * 64, 63);
        const std::uint64_t upto = hi == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (hi + 1)) - 1;
        m[w] |= upto & ~((std::uint64_t{1} << lo) - 1);
    }
}

}  // namespace

void BandExtension::shell(ShellRuns& out) const {
    // The finite values between each line's lowest and highest marched node.
    const std::size_t lines = sx_ * nx_ / nz_;
    out.first.resize(lines + 1);
    out.runs.clear();
    for (std::size_t line = 0; line < lines; ++line) {
        out.first[line] = static_cast<std::int32_t>(out.runs.size());
        const std::uint32_t* el = e_ + line * nz_;
        const std::int32_t high = span_[line].high;
        for (std::int32_t z = span_[line].low; z <= high;) {
            while (z <= high && !marched_of(el[z])) ++z;
            if (z > high) break;
            const std::int32_t k0 = z;
            while (z <= high && marched_of(el[z])) ++z;
            out.runs.push_back(ShellRun{k0, z - 1});
        }
    }
    out.first[lines] = static_cast<std::int32_t>(out.runs.size());
}

bool fill_beyond_band(const BandExtension& ext, const ShellRuns& shell, float level, const std::uint8_t* st,
                      std::uint8_t* tt, int nx, int ny, int nz, const WorkContext& ctx) {
    const std::uint32_t* e = ext.stored();
    const std::size_t lines = static_cast<std::size_t>(nx) * ny;
    // The open runs of every line: gaps of the shell, and its nodes at distance at least
    // the level, joined where they meet.
    std::vector<std::int32_t> first(lines + 1);
    std::vector<ShellRun> open;
    for (std::size_t line = 0; line < lines; ++line) {
        if (line % 4096 == 0) ctx.check(line, lines);
        first[line] = static_cast<std::int32_t>(open.size());
        const std::uint32_t* el = e + line * nz;
        std::int32_t z = 0, start = 0;  // the next node; where the open run under way began
        bool in = false;                // an open run is under way
        for (std::int32_t r = shell.first[line]; r < shell.first[line + 1]; ++r) {
            const ShellRun& run = shell.runs[r];
            if (run.k0 > z && !in) {  // the gap before the run
                start = z;
                in = true;
            }
            for (std::int32_t k = run.k0; k <= run.k1; ++k) {
                if (BandExtension::value_of(el[k]) >= level) {
                    if (!in) start = k;
                    in = true;
                } else if (in) {
                    open.push_back(ShellRun{start, k - 1});
                    in = false;
                }
            }
            z = run.k1 + 1;
        }
        if (z < nz && !in) {
            start = z;
            in = true;
        }
        if (in) open.push_back(ShellRun{start, nz - 1});
    }
    first[lines] = static_cast<std::int32_t>(open.size());
    // Regions: runs joined across the faces of neighbouring lines.
    RunUnion regions;
    regions.reset(open.size());
    regions.join_grid(first.data(), open.data(), nx, ny);
    // The regions holding a border node: every run of a line on the x or y faces, the
    // runs at z = 0 and z = nz - 1 of the others.
    std::vector<std::uint8_t> reached(open.size(), 0);
    bool seeded = false;
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            const std::size_t line = static_cast<std::size_t>(x) * ny + y;
            const std::int32_t b = first[line], e2 = first[line + 1];
            if (b == e2) continue;
            const bool face = x == 0 || x == nx - 1 || y == 0 || y == ny - 1;
            for (std::int32_t r = b; r < e2; ++r)
                if (face || open[r].k0 == 0 || open[r].k1 == nz - 1) {
                    reached[regions.find(r)] = 1;
                    seeded = true;
                }
        }
    // Each tag written once: reached runs TAG_OUTSIDE, the rest the source's.
    for (std::size_t line = 0; line < lines; ++line) {
        const std::size_t base = line * nz;
        std::size_t k = 0;
        for (std::int32_t r = first[line]; r < first[line + 1]; ++r) {
            if (!reached[regions.find(r)]) continue;
            const std::size_t k0 = static_cast<std::size_t>(open[r].k0), k1 = static_cast<std::size_t>(open[r].k1);
            std::memcpy(tt + base + k, st + base + k, k0 - k);
            std::memset(tt + base + k0, TAG_OUTSIDE, k1 - k0 + 1);
            k = k1 + 1;
        }
        std::memcpy(tt + base + k, st + base + k, static_cast<std::size_t>(nz) - k);
    }
    return seeded;
}

std::vector<std::uint32_t> sign_changes(const BandExtension& ext, const ShellRuns& shell,
                                        const std::vector<std::uint32_t>& grown, const std::uint8_t* tt, int nx,
                                        int ny, int nz) {
    const std::uint32_t* e = ext.stored();
    const std::size_t lines = static_cast<std::size_t>(nx) * ny, sx = static_cast<std::size_t>(ny) * nz, sy = nz;
    // The nodes with a face neighbour on the other side: shell nodes and grown ones, and
    // their unmarched neighbours (which no shell node or grown one lists otherwise).
    std::vector<std::uint32_t> change;
    auto look = [&](std::size_t t) {
        const std::size_t rest = t / nz;
        const int x = static_cast<int>(rest / ny), y = static_cast<int>(rest % ny), z = static_cast<int>(t % nz);
        const bool out = tt[t] == TAG_OUTSIDE;
        bool differs = false;
        auto pair = [&](std::size_t n) {
            if ((tt[n] == TAG_OUTSIDE) == out) return;
            differs = true;
            if (!BandExtension::marched_of(e[n])) change.push_back(static_cast<std::uint32_t>(n));
        };
        if (x < nx - 1) pair(t + sx);
        if (x > 0) pair(t - sx);
        if (y < ny - 1) pair(t + sy);
        if (y > 0) pair(t - sy);
        if (z < nz - 1) pair(t + 1);
        if (z > 0) pair(t - 1);
        if (differs) change.push_back(static_cast<std::uint32_t>(t));
    };
    // (a quick test of the whole shell first: a line's missing neighbour is the line itself)
    for (std::size_t line = 0; line < lines; ++line) {
        if (shell.first[line] == shell.first[line + 1]) continue;
        const int x = static_cast<int>(line / ny), y = static_cast<int>(line % ny);
        const std::uint8_t* a = tt + line * nz;
        const std::uint8_t* xm = x > 0 ? a - sx : a;
        const std::uint8_t* xp = x < nx - 1 ? a + sx : a;
        const std::uint8_t* ym = y > 0 ? a - sy : a;
        const std::uint8_t* yp = y < ny - 1 ? a + sy : a;
        for (std::int32_t r = shell.first[line]; r < shell.first[line + 1]; ++r)
            for (int z = shell.runs[r].k0; z <= shell.runs[r].k1; ++z) {
                const bool o = a[z] == TAG_OUTSIDE;
                const int zm = z > 0 ? z - 1 : z, zp = z < nz - 1 ? z + 1 : z;
                const bool differs = ((xm[z] == TAG_OUTSIDE) != o) | ((xp[z] == TAG_OUTSIDE) != o) |
                                     ((ym[z] == TAG_OUTSIDE) != o) | ((yp[z] == TAG_OUTSIDE) != o) |
                                     ((a[zm] == TAG_OUTSIDE) != o) | ((a[zp] == TAG_OUTSIDE) != o);
                if (differs) look(line * nz + z);
            }
    }
    for (std::uint32_t g : grown) look(g);
    return change;
}

std::vector<NearZeroNode> near_zero_nodes(const BandExtension& ext, std::vector<std::uint32_t> change,
                                          float reach_top, const std::uint8_t* st, const std::uint8_t* tt, int nx,
                                          int ny, int nz, int reach) {
    const std::uint32_t* e = ext.stored();
    const std::size_t lines = static_cast<std::size_t>(nx) * ny;
    // The dilation, a cube of side 2 reach + 1 clipped to the grid, as a bit per node of
    // each line (z upward): along z around every node found, then the union of the lines
    // within reach along y, then along x.
    const std::size_t words = (static_cast<std::size_t>(nz) + 63) / 64;
    std::vector<std::uint64_t> near(lines * words, 0), along_y(lines * words, 0);
    for (const std::uint32_t t : change) {
        const std::size_t line = t / static_cast<std::uint32_t>(nz);
        const int z = static_cast<int>(t - line * nz);
        set_bits(near.data() + line * words, std::max(0, z - reach), std::min(nz - 1, z + reach));
    }
    change = std::vector<std::uint32_t>();
    // (a line's `any` tells whether any of its words is set: empty ones are passed over)
    std::vector<std::uint8_t> any(lines, 0);
    for (std::size_t line = 0; line < lines; ++line)
        for (std::size_t w = 0; w < words && !any[line]; ++w) any[line] = near[line * words + w] != 0;
    auto unite = [&](const std::vector<std::uint64_t>& in, std::vector<std::uint64_t>& out, std::size_t line,
                     std::size_t from, std::size_t step, int count) {
        std::uint64_t* o = out.data() + line * words;
        bool set = false;
        for (int i = 0; i < count; ++i) {
            const std::size_t l = from + i * step;
            if (!any[l]) continue;
            const std::uint64_t* m = in.data() + l * words;
            for (std::size_t w = 0; w < words; ++w) o[w] |= m[w];
            set = true;
        }
        return set;
    };
    std::vector<std::uint8_t> any_y(lines, 0);
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            const std::size_t line = static_cast<std::size_t>(x) * ny + y;
            const int y0 = std::max(0, y - reach), y1 = std::min(ny - 1, y + reach);
            any_y[line] = unite(near, along_y, line, static_cast<std::size_t>(x) * ny + y0, 1, y1 - y0 + 1);
        }
    any.swap(any_y);
    std::fill(near.begin(), near.end(), 0);
    std::vector<NearZeroNode> out;
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            const std::size_t line = static_cast<std::size_t>(x) * ny + y;
            const int x0 = std::max(0, x - reach), x1 = std::min(nx - 1, x + reach);
            if (!unite(along_y, near, line, static_cast<std::size_t>(x0) * ny + y, static_cast<std::size_t>(ny),
                       x1 - x0 + 1))
                continue;
            const std::uint64_t* m = near.data() + line * words;
            for (std::size_t w = 0; w < words; ++w)
                for (std::uint64_t bits = m[w]; bits != 0; bits &= bits - 1) {
                    const int z = static_cast<int>(w * 64) + std::countr_zero(bits);
                    const std::size_t t = line * nz + z;
                    if (st[t] != TAG_FAR) continue;  // (most of them: the band)
                    const float d = BandExtension::value_of(e[t]);
                    if (d <= reach_top && std::isfinite(d))
                        out.push_back(NearZeroNode{static_cast<std::uint32_t>(t), d, tt[t] == TAG_OUTSIDE});
                }
        }
    return out;
}

void zero_ghost_cells(PaddedArray3D& a, const WorkContext& ctx) {
    const int nx = a.nx, ny = a.ny, nz = a.nz;
    ctx.slices(nz + 6, a.cell_count(), [&](int b, int e) {
        for (int k = b - 3; k < e - 3; ++k)
            for (int j = -3; j < ny + 3; ++j) {
                float* row = a.data + a.index(-3, j, k);
                if (k < 0 || k >= nz || j < 0 || j >= ny) {
                    std::fill(row, row + nx + 6, 0.0f);
                } else {
                    std::fill(row, row + 3, 0.0f);
                    std::fill(row + nx + 3, row + nx + 6, 0.0f);
                }
            }
    });
}

}  // namespace lumenfold::detail
