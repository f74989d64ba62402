#include "levelset3d/wide_closing3d.h"

#include "levelset3d/run_regions.h"
#include "model/signals.h"

#include <algorithm>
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
        const std::size_t t = static_cast<std::uint32_t>(pop());
        if (known(t)) continue;
        e_[t] ^= sign_bit;  // (negated: known)
        const std::size_t rest = t / nz_;
        const int c[3] = {static_cast<int>(rest / ny_), static_cast<int>(rest % ny_), static_cast<int>(t % nz_)};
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
    if (!marched_of(e_[t])) touch(t);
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

// Sorts v in increasing order: least significant byte first, one stable counting pass per
// byte, skipping the bytes every entry shares (within a bucket most of the value's bits
// are the same); small ones by comparison. spare is room of the same size.
void sort_entries(std::vector<std::uint64_t>& v, std::vector<std::uint64_t>& spare) {
    const std::size_t n = v.size();
    if (n < 512) {
        std::sort(v.begin(), v.end());
        return;
    }
    std::uint32_t count[8][256] = {};
    for (const std::uint64_t q : v)
        for (int b = 0; b < 8; ++b) ++count[b][(q >> (8 * b)) & 0xff];
    spare.resize(n);
    for (int b = 0; b < 8; ++b) {
        std::uint32_t* c = count[b];
        if (c[(v[0] >> (8 * b)) & 0xff] == n) continue;  // one value of this byte
        std::uint32_t sum = 0;
        for (int d = 0; d < 256; ++d) {
            const std::uint32_t k = c[d];
            c[d] = sum;
            sum += k;
        }
        for (const std::uint64_t q : v) spare[c[(q >> (8 * b)) & 0xff]++] = q;
        v.swap(spare);
    }
}

}  // namespace

bool BandExtension::queued() {
    while (at_ == open_.size() && heap_.empty() && next_ < buckets_.size()) {
        open_.swap(buckets_[next_++]);
        std::vector<std::uint64_t>().swap(buckets_[next_ - 1]);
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

// Node indices (z-fastest) grouped by line, each line's z values sorted and unique.
void by_line(const std::vector<std::uint32_t>& nodes, std::size_t lines, int nz, std::vector<std::int32_t>& first,
             std::vector<std::uint16_t>& zs) {
    first.assign(lines + 1, 0);
    for (std::uint32_t t : nodes) ++first[t / nz + 1];
    for (std::size_t l = 0; l < lines; ++l) first[l + 1] += first[l];
    zs.resize(nodes.size());
    std::vector<std::int32_t> at(first.begin(), first.end() - 1);
    for (std::uint32_t t : nodes) zs[at[t / nz]++] = static_cast<std::uint16_t>(t % nz);
    // sorted, then repeats dropped (lines keep their places: the gaps are skipped below)
    std::int32_t w = 0;
    for (std::size_t l = 0; l < lines; ++l) {
        const std::int32_t b = first[l], e = first[l + 1];
        std::sort(zs.begin() + b, zs.begin() + e);
        first[l] = w;
        for (std::int32_t i = b; i < e; ++i)
            if (i == b || zs[i] != zs[i - 1]) zs[w++] = zs[i];
    }
    first[lines] = w;
    zs.resize(static_cast<std::size_t>(w));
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
        for (std::int32_t z = low_[line]; z <= high_[line];) {
            while (z <= high_[line] && !marched_of(el[z])) ++z;
            if (z > high_[line]) break;
            const std::int32_t k0 = z;
            while (z <= high_[line] && marched_of(el[z])) ++z;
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

std::vector<NearZeroNode> near_zero_nodes(const BandExtension& ext, const ShellRuns& shell,
                                          const std::vector<std::uint32_t>& grown, float reach_top,
                                          const std::uint8_t* st, const std::uint8_t* tt, int nx, int ny, int nz,
                                          int reach) {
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
    std::vector<std::int32_t> first;
    std::vector<std::uint16_t> zs;
    by_line(change, lines, nz, first, zs);
    change = std::vector<std::uint32_t>();
    // The dilation, a cube of side 2 reach + 1 clipped to the grid: along z as intervals
    // per line, then the union of the lines within reach along y, then along x.
    ShellRuns along_z, along_y;
    along_z.first.resize(lines + 1);
    for (std::size_t line = 0; line < lines; ++line) {
        along_z.first[line] = static_cast<std::int32_t>(along_z.runs.size());
        for (std::int32_t i = first[line]; i < first[line + 1]; ++i) {
            const std::int32_t k0 = std::max(0, zs[i] - reach), k1 = std::min(nz - 1, zs[i] + reach);
            if (along_z.runs.size() > static_cast<std::size_t>(along_z.first[line]) && along_z.runs.back().k1 + 1 >= k0)
                along_z.runs.back().k1 = std::max(along_z.runs.back().k1, k1);
            else along_z.runs.push_back(ShellRun{k0, k1});
        }
    }
    along_z.first[lines] = static_cast<std::int32_t>(along_z.runs.size());
    std::vector<ShellRun> gather;
    // The union of the intervals of lines `from`, `from + step`, ... (count of them) of `in`.
    auto unite_lines = [&](const ShellRuns& in, std::size_t from, std::size_t step, int count) {
        gather.clear();
        for (int i = 0; i < count; ++i) {
            const std::size_t l = from + i * step;
            gather.insert(gather.end(), in.runs.begin() + in.first[l], in.runs.begin() + in.first[l + 1]);
        }
        std::sort(gather.begin(), gather.end(), [](const ShellRun& a, const ShellRun& b) { return a.k0 < b.k0; });
        std::size_t w = 0;
        for (std::size_t i = 0; i < gather.size(); ++i) {
            if (w > 0 && gather[w - 1].k1 + 1 >= gather[i].k0) gather[w - 1].k1 = std::max(gather[w - 1].k1, gather[i].k1);
            else gather[w++] = gather[i];
        }
        gather.resize(w);
    };
    along_y.first.resize(lines + 1);
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            const std::size_t line = static_cast<std::size_t>(x) * ny + y;
            along_y.first[line] = static_cast<std::int32_t>(along_y.runs.size());
            const int y0 = std::max(0, y - reach), y1 = std::min(ny - 1, y + reach);
            const std::size_t l0 = static_cast<std::size_t>(x) * ny + y0;
            if (along_z.first[l0] == along_z.first[l0 + (y1 - y0) + 1]) continue;
            unite_lines(along_z, l0, 1, y1 - y0 + 1);
            along_y.runs.insert(along_y.runs.end(), gather.begin(), gather.end());
        }
    along_y.first[lines] = static_cast<std::int32_t>(along_y.runs.size());
    along_z = ShellRuns();
    std::vector<NearZeroNode> out;
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            const std::size_t line = static_cast<std::size_t>(x) * ny + y;
            const int x0 = std::max(0, x - reach), x1 = std::min(nx - 1, x + reach);
            bool any = false;
            for (int xx = x0; xx <= x1 && !any; ++xx) {
                const std::size_t l = static_cast<std::size_t>(xx) * ny + y;
                any = along_y.first[l] < along_y.first[l + 1];
            }
            if (!any) continue;
            unite_lines(along_y, static_cast<std::size_t>(x0) * ny + y, static_cast<std::size_t>(ny), x1 - x0 + 1);
            for (const ShellRun& run : gather)
                for (int z = run.k0; z <= run.k1; ++z) {
                    const std::size_t t = line * nz + z;
                    const float d = BandExtension::value_of(e[t]);
                    if (st[t] == TAG_FAR && d <= reach_top && std::isfinite(d))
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
