#include "levelset3d/fast_tagger3d.h"

#include "levelset3d/big_alloc.h"
#include "levelset3d/grid_limits.h"
#include "levelset3d/run_regions.h"
#include "levelset3d/wide_closing3d.h"
#include "model/errors.h"
#include "model/mesh_guard.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <queue>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace lumenfold {

namespace {

using detail::BandExtension;
using detail::NearestSoFar;
using detail::widen_reach;

// An array of n trivial T left for the caller to write, on huge pages where the kernel
// gives them: the grow-backs visit the band's arrays all over, in order of distance.
template <class T>
using BandArray = detail::HugeBuffer<T>;

// A maximal run of far nodes along z in one (x, y) line of the tags.
struct FarRun {
    std::int32_t k0, k1;
};

// The band in its own numbering: band node i is the i-th band node in index order (lines
// in order, z upward within each), so the floods, grow-backs and counts read small dense
// arrays instead of values and tags scattered over the whole grid. Each node keeps its
// value, its source tag, its coordinates and the places of its six neighbours (+x, -x,
// +y, -y, +z, -z; far_node or off_grid where it has none in the band), found once per
// pair of neighbouring lines from their runs. Places grow with the index, so an order of
// nodes by place is their order by index.
class BandGraph {
public:
    static constexpr std::int32_t far_node = -1, off_grid = -2;

    // runs: the band as runs along z (first(line), run(r) with k0 and k1, runs()).
    template <class Runs>
    BandGraph(const Ftn3DLocal& source, const Runs& runs) {
        const int nx = source.mesh.nx, ny = source.mesh.ny, nz = source.mesh.nz;
        const std::size_t lines = static_cast<std::size_t>(nx) * ny;
        first_.resize(static_cast<std::size_t>(runs.runs()) + 1);
        std::int32_t count = 0;
        for (std::int32_t r = 0; r < runs.runs(); ++r) {
            first_[r] = count;
            count += runs.run(r).k1 - runs.run(r).k0 + 1;
        }
        first_[runs.runs()] = count;
        size_ = count;
        value_.reset(static_cast<std::size_t>(count));
        tag_.reset(static_cast<std::size_t>(count));
        const float* sv = source.values.data;
        const std::ptrdiff_t origin = source.values.origin, rs = source.values.row_stride,
                             ss = source.values.slice_stride;
        for (std::size_t line = 0; line < lines; ++line) {
            const int x = static_cast<int>(line / ny), y = static_cast<int>(line % ny);
            for (std::int32_t r = runs.first(line); r < runs.first(line + 1); ++r) {
                const int k0 = runs.run(r).k0, k1 = runs.run(r).k1;
                std::int32_t i = first_[r];
                std::memcpy(tag_.data() + i, source.tags.data + line * nz + k0, static_cast<std::size_t>(k1 - k0 + 1));
                const float* v = sv + origin + x + y * rs;
                for (int z = k0; z <= k1; ++z, ++i) value_[i] = v[z * ss];
            }
        }
    }

    // The neighbours and coordinates of every node (next, at), which only the grow-backs
    // read: found on the first call.
    template <class Runs>
    void find_links(const Runs& runs, int nx, int ny, int nz) {
        if (linked_) return;
        linked_ = true;
        const std::size_t lines = static_cast<std::size_t>(nx) * ny;
        links_.reset(static_cast<std::size_t>(size_));
        for (std::size_t line = 0; line < lines; ++line) {
            const int x = static_cast<int>(line / ny), y = static_cast<int>(line % ny);
            // (x and y neighbours are found below; until then a far node, or none off the grid)
            const std::int32_t px = x < nx - 1 ? far_node : off_grid, mx = x > 0 ? far_node : off_grid;
            const std::int32_t py = y < ny - 1 ? far_node : off_grid, my = y > 0 ? far_node : off_grid;
            for (std::int32_t r = runs.first(line); r < runs.first(line + 1); ++r) {
                const int k0 = runs.run(r).k0, k1 = runs.run(r).k1;
                std::int32_t i = first_[r];
                for (int z = k0; z <= k1; ++z, ++i) {
                    links_[i].at = {static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                                    static_cast<std::uint16_t>(z)};
                    links_[i].next = {px, mx, py, my, z < k1 ? i + 1 : (z < nz - 1 ? far_node : off_grid),
                                      z > k0 ? i - 1 : (z > 0 ? far_node : off_grid)};
                }
            }
        }
        for (std::size_t line = 0; line < lines; ++line) {
            if (static_cast<int>(line % ny) < ny - 1) link(runs, line, line + 1, 2);
            if (static_cast<int>(line / ny) < nx - 1) link(runs, line, line + ny, 0);
        }
    }

    std::int32_t size() const { return size_; }
    // The places of band run r are first(r) to first(r + 1) - 1.
    std::int32_t first(std::int32_t r) const { return first_[r]; }
    const float& value(std::int32_t i) const { return value_.data()[i]; }
    const std::uint8_t* tags() const { return tag_.data(); }
    const std::array<std::int32_t, 6>& next(std::int32_t i) const { return links_.data()[i].next; }
    const std::array<std::uint16_t, 3>& at(std::int32_t i) const { return links_.data()[i].at; }

private:
    // Joins the nodes of lines la and lb (lb the next along axis d / 2) that face each other.
    template <class Runs>
    void link(const Runs& runs, std::size_t la, std::size_t lb, int d) {
        std::int32_t a = runs.first(la), b = runs.first(lb);
        const std::int32_t ae = runs.first(la + 1), be = runs.first(lb + 1);
        while (a < ae && b < be) {
            const int a0 = runs.run(a).k0, a1 = runs.run(a).k1, b0 = runs.run(b).k0, b1 = runs.run(b).k1;
            for (int z = std::max(a0, b0); z <= std::min(a1, b1); ++z) {
                const std::int32_t ia = first_[a] + (z - a0), ib = first_[b] + (z - b0);
                links_[ia].next[d] = ib;
                links_[ib].next[d + 1] = ia;
            }
            if (a1 < b1) ++a;
            else ++b;
        }
    }

    std::vector<std::int32_t> first_;  // per band run, and the band's size
    std::int32_t size_ = 0;
    BandArray<float> value_;
    BandArray<std::uint8_t> tag_;
    // A node's neighbours and coordinates share a cache line: the grow-back reads both.
    struct alignas(32) Links {
        std::array<std::int32_t, 6> next;
        std::array<std::uint16_t, 3> at;
    };
    BandArray<Links> links_;
    bool linked_ = false;
};

// The flood with barrier t over the band: it enters a TAG_TRIAL node, and a TAG_KNOWN one
// whose value is not below t, starting from the seeds (`marked`, taken whatever their
// tags) and from the nodes beside a seed that is no band node (`offered`, taken only when
// it may enter them). What it reaches is the set of face-connected pieces of enterable
// nodes (and seeds) that hold a seed, whatever the order of a walk; so the band's runs are
// split into runs along z of such nodes, the runs that face each other in neighbouring
// lines are joined (union-find, as the far regions are), and every node of a run joined to
// a seed's is marked: passes over the band in its numbering instead of a walk in a
// stack's order. `tags` (the band's, in its numbering) start as the source's and end
// TAG_OUTSIDE where the flood went.
class BandFlood {
public:
    template <class Runs>
    BandFlood(const BandGraph& band, const Runs& runs, int nx, int ny)
        : band_(band), nx_(nx), ny_(ny), lines_(static_cast<std::size_t>(nx) * ny) {
        band_first_.resize(lines_ + 1);
        for (std::size_t line = 0; line <= lines_; ++line) band_first_[line] = runs.first(line);
        band_runs_.resize(static_cast<std::size_t>(runs.runs()));
        for (std::int32_t r = 0; r < runs.runs(); ++r) band_runs_[r] = Piece{runs.run(r).k0, runs.run(r).k1, band.first(r)};
        first_.resize(lines_ + 1);
    }

    // `tags` as flood_band leaves them.
    void run(float threshold, const std::vector<std::int32_t>& marked, const std::vector<std::int32_t>& offered,
             std::uint8_t* tags, const WorkContext& ctx) {
        if (band_.size() > 0) std::memcpy(tags, band_.tags(), static_cast<std::size_t>(band_.size()));
        for (std::int32_t i : marked) tags[i] = TAG_OUTSIDE;
        auto enterable = [&](std::int32_t i) {
            const std::uint8_t g = tags[i];
            return g == TAG_TRIAL || g == TAG_OUTSIDE || (g == TAG_KNOWN && !(band_.value(i) < threshold));
        };
        // The runs of nodes the flood may enter (and the seeds), line by line.
        pieces_.clear();
        std::size_t done = 0;
        for (std::size_t line = 0; line < lines_; ++line) {
            first_[line] = static_cast<std::int32_t>(pieces_.size());
            for (std::int32_t r = band_first_[line]; r < band_first_[line + 1]; ++r) {
                const Piece& run = band_runs_[r];
                std::int32_t i = run.place;
                int z = run.k0;
                while (z <= run.k1) {
                    while (z <= run.k1 && !enterable(i)) ++z, ++i;
                    if (z > run.k1) break;
                    const Piece p{z, 0, i};
                    while (z <= run.k1 && enterable(i)) ++z, ++i;
                    pieces_.push_back(Piece{p.k0, z - 1, p.place});
                }
                done += static_cast<std::size_t>(run.k1 - run.k0 + 1);
            }
            if (done >= check_interval) {
                ctx.check(static_cast<std::size_t>(band_first_[line + 1]), static_cast<std::size_t>(band_runs_.size()));
                done = 0;
            }
        }
        first_[lines_] = static_cast<std::int32_t>(pieces_.size());
        regions_.reset(pieces_.size());
        regions_.join_grid(first_.data(), pieces_.data(), nx_, ny_);
        reached_.assign(pieces_.size(), 0);
        for (std::int32_t i : marked) reached_[regions_.find(piece_of(i))] = 1;
        for (std::int32_t i : offered)
            if (enterable(i)) reached_[regions_.find(piece_of(i))] = 1;
        for (std::size_t p = 0; p < pieces_.size(); ++p)
            if (reached_[regions_.find(static_cast<std::int32_t>(p))])
                std::memset(tags + pieces_[p].place, TAG_OUTSIDE, static_cast<std::size_t>(pieces_[p].k1 - pieces_[p].k0 + 1));
    }

private:
    struct Piece {
        std::int32_t k0, k1;   // z range
        std::int32_t place;    // the place of k0
    };
    // The run of enterable nodes holding band node i (which must be in one): the last to
    // start at or before i, as runs are in order of place.
    std::int32_t piece_of(std::int32_t i) const {
        auto it = std::upper_bound(pieces_.begin(), pieces_.end(), i, [](std::int32_t at, const Piece& p) { return at < p.place; });
        return static_cast<std::int32_t>(it - pieces_.begin()) - 1;
    }
    const BandGraph& band_;
    int nx_, ny_;
    std::size_t lines_;
    std::vector<std::int32_t> band_first_;  // per line, its first band run
    std::vector<Piece> band_runs_;
    std::vector<std::int32_t> first_;       // per line, its first run of enterable nodes
    std::vector<Piece> pieces_;
    detail::RunUnion regions_;  // of the runs of enterable nodes
    std::vector<std::uint8_t> reached_;
};

// The grow-backs' queue of fronts: those offered before the growth starts are sorted once
// (seal), those offered on the way join them through a (much smaller) heap. Pops come in
// increasing order of Front's operator>, which no two fronts may tie on.
template <class Front>
class FrontQueue {
public:
    void clear() {
        heap_.clear();
        starts_.clear();
        next_ = 0;
        starting_ = true;
    }
    void push(const Front& f) {
        if (starting_) {
            starts_.push_back(f);
        } else {
            heap_.push_back(f);
            std::push_heap(heap_.begin(), heap_.end(), std::greater<Front>());
        }
    }
    void seal() {
        starting_ = false;
        std::sort(starts_.begin(), starts_.end(), [](const Front& a, const Front& b) { return b > a; });
    }
    // The fronts offered so far, for a caller that sorts them itself (then seal_sorted).
    std::vector<Front>& starts() { return starts_; }
    void seal_sorted() { starting_ = false; }
    bool empty() const { return next_ >= starts_.size() && heap_.empty(); }
    // The next front; `sorted` tells whether it was one of the sorted ones.
    Front pop(bool& sorted) {
        sorted = heap_.empty() || (next_ < starts_.size() && heap_.front() > starts_[next_]);
        if (sorted) return starts_[next_++];
        std::pop_heap(heap_.begin(), heap_.end(), std::greater<Front>());
        const Front f = heap_.back();
        heap_.pop_back();
        return f;
    }
    // The sorted front `k` places after the next one, if there is one.
    const Front* ahead(std::size_t k) const { return next_ + k < starts_.size() ? &starts_[next_ + k] : nullptr; }

private:
    std::vector<Front> heap_, starts_;
    std::size_t next_ = 0;
    bool starting_ = false;
};

// Sorts fronts by (hi, lo) of their keys, both unsigned and compared as such: a least
// significant digit radix sort, 11 bits a pass, that skips the digits all fronts share.
// `scratch` is working room.
template <class Front, class Hi, class Lo>
void radix_sort_fronts(std::vector<Front>& fronts, std::vector<Front>& scratch, Hi hi, Lo lo) {
    constexpr int bits = 11, buckets = 1 << bits, digits = 3 + 6;  // 32 bits of lo, 64 of hi
    const std::size_t n = fronts.size();
    if (n < 2) return;
    auto digit = [&](const Front& f, int d) -> std::uint32_t {
        const std::uint64_t key = d < 3 ? std::uint64_t{lo(f)} : hi(f);
        const int shift = (d < 3 ? d : d - 3) * bits;
        return static_cast<std::uint32_t>(key >> shift) & (buckets - 1);
    };
    std::vector<std::uint32_t> count(static_cast<std::size_t>(digits) * buckets, 0);
    for (const Front& f : fronts)
        for (int d = 0; d < digits; ++d) ++count[static_cast<std::size_t>(d) * buckets + digit(f, d)];
    scratch.resize(n);
    for (int d = 0; d < digits; ++d) {
        std::uint32_t* c = count.data() + static_cast<std::size_t>(d) * buckets;
        if (c[digit(fronts[0], d)] == n) continue;  // every front has this digit
        std::uint32_t sum = 0;
        for (int b = 0; b < buckets; ++b) {
            const std::uint32_t k = c[b];
            c[b] = sum;
            sum += k;
        }
        for (const Front& f : fronts) scratch[c[digit(f, d)]++] = f;
        fronts.swap(scratch);
    }
}

// The closing's second half over the band's graph: the reached region (TAG_OUTSIDE in
// `tags`) grows back toward the points by `reach` through band nodes whose distance is at
// least h, so that the zero level ends about where the flood with barrier h would put it.
// Growth is measured from where the distance crosses the barrier (`level`) on the edges
// out of the reached region (linear between the two nodes), and carried on in Dijkstra
// order over the six neighbours, each node keeping the crossing nearest to it. Nodes are
// taken in order of squared distance, then of place (the order of index), and a node is
// queued again only with a strictly smaller distance, so the order (and with it every
// tag) does not depend on the heap. Each crossing is kept once, in a side array; the
// queue holds its number.
class BandGrowBack {
public:
    BandGrowBack(const BandGraph& band, const Mesh3D& mesh)
        : band_(band), h_(std::max(std::max(mesh.dx, mesh.dy), mesh.dz)) {
        spacing_[0] = mesh.dx;
        spacing_[1] = mesh.dy;
        spacing_[2] = mesh.dz;
    }

    void run(float level, float reach, std::uint8_t* tags, const WorkContext& ctx) {
        tags_ = tags;
        r2_ = double(reach) * double(reach);
        queue_.clear();
        crossings_.clear();
        const std::size_t n = static_cast<std::size_t>(band_.size());
        if (node_size_ < n) {
            node_.reset(n);
            start_of_.reset(n);
            node_size_ = n;
        }
        for (std::int32_t i = 0; i < band_.size(); ++i)
            node_[i] = tags_[i] == TAG_OUTSIDE ? grown : band_.value(i) >= h_ ? open : closed;
        // Nodes of the reached region with a neighbour it may grow into, in index order. A
        // node offered again from a nearer crossing takes the place of its start (the
        // farther one would be popped after it and passed over), so no two starts share a
        // node.
        // (the neighbours along +x lie a slice ahead, where the pass has not been yet: they
        // are fetched a few nodes early)
        starting_ = true;
        for (std::int32_t i = 0; i < band_.size(); ++i) {
            if (i + start_lookahead < band_.size()) {
                const std::int32_t ahead = band_.next(i + start_lookahead)[0];
                if (ahead >= 0) __builtin_prefetch(&node_[ahead]);
            }
            if (node_[i] == grown) start_from(i, level);
        }
        starting_ = false;
        std::vector<Front>& starts = queue_.starts();
        radix_sort_fronts(
            starts, scratch_, [](const Front& f) { return std::bit_cast<std::uint64_t>(f.d2); },
            [](const Front& f) { return static_cast<std::uint32_t>(f.i); });
        queue_.seal_sorted();
        const std::size_t nodes = static_cast<std::size_t>(band_.size());
        std::size_t popped = 0;
        while (!queue_.empty()) {
            if (++popped % check_interval == 0) ctx.check(popped, nodes);
            bool sorted = false;
            const Front f = queue_.pop(sorted);
            // The sorted fronts are known ahead: their nodes are fetched early, and a few
            // pops later (their links at hand by then) their neighbours and crossings.
            if (sorted) {
                if (const Front* a = queue_.ahead(lookahead)) {
                    __builtin_prefetch(&node_[a->i]);
                    __builtin_prefetch(&band_.next(a->i));
                }
                if (const Front* a = queue_.ahead(lookahead / 2)) {
                    const std::array<std::int32_t, 6>& next = band_.next(a->i);
                    for (int d = 0; d < 4; ++d)
                        if (next[d] >= 0) __builtin_prefetch(&node_[next[d]]);
                    __builtin_prefetch(&crossings_[a->from]);
                }
            }
            // (a queued node holds its nearest offer, or is grown)
            const std::uint64_t now = node_[f.i];
            if (now == grown || std::bit_cast<double>(now) < f.d2) continue;
            node_[f.i] = grown;
            tags_[f.i] = TAG_OUTSIDE;
            const std::array<std::int32_t, 6>& links = band_.next(f.i);
            const std::array<std::uint16_t, 3>& c = band_.at(f.i);
            for (int d = 0; d < 6; ++d)
                if (links[d] >= 0) offer(links[d], beside(c, d), f.from);
        }
    }

private:
    static constexpr std::size_t lookahead = 16;
    static constexpr std::int32_t start_lookahead = 16;
    struct Front {
        double d2;
        std::int32_t i;
        std::uint32_t from;  // the crossing this node grows from
        bool operator>(const Front& o) const { return d2 > o.d2 || (d2 == o.d2 && i > o.i); }
    };

    // A node's state in a grow-back, in one word: neither reached nor one it may grow into
    // (distance below h), one it may grow into, reached (or grown); or else offered, the
    // word then being its nearest growth distance so far (a double, never one of these
    // signalling NaNs, which arithmetic does not make).
    static constexpr std::uint64_t closed = 0x7ff0000000000001u, open = 0x7ff0000000000002u,
                                   grown = 0x7ff0000000000003u;

    bool excluded(std::int32_t n) const { return n < 0 || node_.data()[n] == grown; }
    // The coordinates of the neighbour of c in direction d (+x, -x, +y, -y, +z, -z).
    static std::array<int, 3> beside(const std::array<std::uint16_t, 3>& c, int d) {
        std::array<int, 3> n = {c[0], c[1], c[2]};
        n[d / 2] += d % 2 == 0 ? 1 : -1;
        return n;
    }

    // Queues band node n (at c) from crossing `from` when it may be grown into, is within
    // reach and nearer than before.
    bool offer(std::int32_t n, const std::array<int, 3>& c, std::uint32_t from) {
        const std::uint64_t now = node_[n];
        if (now == closed || now == grown) return false;
        const double* p = crossings_[from].data();
        const double ex = c[0] * spacing_[0] - p[0], ey = c[1] * spacing_[1] - p[1], ez = c[2] * spacing_[2] - p[2];
        const double d2 = ex * ex + ey * ey + ez * ez;
        if (d2 > r2_) return false;
        if (now != open && !(d2 < std::bit_cast<double>(now))) return false;
        node_[n] = std::bit_cast<std::uint64_t>(d2);
        if (starting_) {
            std::vector<Front>& starts = queue_.starts();
            if (now != open) {
                starts[start_of_[n]] = Front{d2, n, from};
                return true;
            }
            start_of_[n] = static_cast<std::int32_t>(starts.size());
        }
        queue_.push(Front{d2, n, from});
        return true;
    }

    // The crossings on the edges from reached node i to the nodes it may grow into.
    void start_from(std::int32_t i, float level) {
        const std::array<std::int32_t, 6>& next = band_.next(i);
        if (excluded(next[0]) && excluded(next[1]) && excluded(next[2]) && excluded(next[3]) && excluded(next[4]) &&
            excluded(next[5]))
            return;
        const double dr = band_.value(i);
        const std::array<std::uint16_t, 3>& c = band_.at(i);
        for (int d = 0; d < 6; ++d) {
            const std::int32_t n = next[d];
            if (excluded(n)) continue;
            const int axis = d / 2, dir = d % 2 == 0 ? 1 : -1;
            const double dn = band_.value(n);
            double f = dr > dn ? (dr - double(level)) / (dr - dn) : 0.0;
            if (!std::isfinite(dr)) f = 1.0;
            f = std::clamp(f, 0.0, 1.0);
            std::array<double, 3> p = {c[0] * spacing_[0], c[1] * spacing_[1], c[2] * spacing_[2]};
            p[axis] += dir * f * spacing_[axis];
            crossings_.push_back(p);
            if (!offer(n, beside(c, d), static_cast<std::uint32_t>(crossings_.size() - 1))) crossings_.pop_back();
        }
    }

    const BandGraph& band_;
    float h_;
    double spacing_[3];
    std::uint8_t* tags_ = nullptr;
    double r2_ = 0;
    FrontQueue<Front> queue_;
    std::vector<Front> scratch_;  // the starts' sort
    std::vector<std::array<double, 3>> crossings_;
    BandArray<std::uint64_t> node_;     // per band node, its state (above)
    BandArray<std::int32_t> start_of_;  // per band node offered before the growth: its start
    bool starting_ = false;             // the starts are being offered
    std::size_t node_size_ = 0;
};

class FarRegions {
public:
    // Splits the far nodes (tag 0) of `tags`, or with `band` the band nodes (tag above 0),
    // into runs along z and joins runs that share a face across neighbouring lines, so
    // every run knows its connected region. `highest` (with `band`): the highest tag.
    FarRegions(const std::uint8_t* tags, int nx, int ny, int nz, bool band = false, std::uint8_t* highest = nullptr)
        : nz_(nz) {
        std::uint8_t top = 0;
        const std::size_t lines = static_cast<std::size_t>(nx) * ny;
        first_.resize(lines + 1);
        for (std::size_t line = 0; line < lines; ++line) {
            first_[line] = static_cast<std::int32_t>(runs_.size());
            const std::uint8_t* p = tags + line * nz;
            int k = 0;
            while (k < nz) {
                if (band) {  // far nodes, most of the grid, eight at a time
                    std::uint64_t w = 0;
                    while (k + 8 <= nz) {
                        std::memcpy(&w, p + k, 8);
                        if (w != 0) break;
                        k += 8;
                    }
                }
                while (k < nz && (p[k] != 0) != band) ++k;
                if (k >= nz) break;
                int k0 = k;
                while (k < nz && (p[k] != 0) == band) top = std::max(top, p[k++]);
                runs_.push_back(FarRun{k0, k - 1});
            }
        }
        if (highest) *highest = band ? top : 0;
        join(nx, ny);
    }

    // No far node at all.
    FarRegions() : nz_(1) {}

    // The far nodes' regions from the band's runs: a line's far runs are the gaps between
    // its band runs, the same runs a scan of the tags finds.
    FarRegions(const FarRegions& band, int nx, int ny, int nz) : nz_(nz) {
        const std::size_t lines = static_cast<std::size_t>(nx) * ny;
        first_.resize(lines + 1);
        for (std::size_t line = 0; line < lines; ++line) {
            first_[line] = static_cast<std::int32_t>(runs_.size());
            int k = 0;
            for (std::int32_t r = band.first(line); r < band.first(line + 1); ++r) {
                if (band.run(r).k0 > k) runs_.push_back(FarRun{k, band.run(r).k0 - 1});
                k = band.run(r).k1 + 1;
            }
            if (k < nz) runs_.push_back(FarRun{k, nz - 1});
        }
        join(nx, ny);
    }

private:
    void join(int nx, int ny) {
        const std::size_t lines = static_cast<std::size_t>(nx) * ny;
        first_[lines] = static_cast<std::int32_t>(runs_.size());
        regions_.reset(runs_.size());
        regions_.join_grid(first_.data(), runs_.data(), nx, ny);
        positive_.assign(runs_.size(), 0);
    }

public:
    // Marks the region of far node t (z-fastest index) positive.
    void mark_positive(std::size_t t) {
        std::size_t line = t / nz_;
        int k = static_cast<int>(t % nz_);
        positive_[regions_.find(run_below(line, k))] = 1;
    }

    // Marks the region of run r positive.
    void mark_run_positive(std::int32_t r) { positive_[regions_.find(r)] = 1; }

    // Resolves every run's sign from its region: 1 positive, 0 negative.
    void resolve() {
        for (std::size_t r = 0; r < runs_.size(); ++r) positive_[r] = positive_[regions_.find(static_cast<std::int32_t>(r))];
    }

    // Every run's region numbered 0, 1, ... in the order of the regions' first runs.
    std::vector<std::int32_t> numbered(std::int32_t& count) {
        std::vector<std::int32_t> id(runs_.size(), -1), out(runs_.size());
        count = 0;
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            std::int32_t& n = id[regions_.find(static_cast<std::int32_t>(r))];
            if (n < 0) n = count++;
            out[r] = n;
        }
        return out;
    }

    std::int32_t first(std::size_t line) const { return first_[line]; }
    const FarRun& run(std::int32_t r) const { return runs_[r]; }
    std::int32_t runs() const { return static_cast<std::int32_t>(runs_.size()); }
    // The run of `line` that holds k (which must lie in one).
    std::int32_t run_at(std::size_t line, int k) const {
        std::int32_t r = first_[line];
        while (runs_[r].k1 < k) ++r;
        return r;
    }
    bool positive(std::int32_t r) const { return positive_[r] != 0; }

private:
    std::int32_t run_below(std::size_t line, int k) const {
        auto begin = runs_.begin() + first_[line], end = runs_.begin() + first_[line + 1];
        auto it = std::upper_bound(begin, end, k, [](int kk, const FarRun& r) { return kk < r.k0; });
        return static_cast<std::int32_t>(it - runs_.begin()) - 1;
    }

    int nz_;
    std::vector<std::int32_t> first_;
    std::vector<FarRun> runs_;
    detail::RunUnion regions_;
    std::vector<std::uint8_t> positive_;
};


// The second half of the closing beyond the band: the reached region grows back toward the
// points by `reach` through nodes whose extended distance is at least h, so that the zero
// level ends about where the flood with barrier h would put it. Growth is measured from
// where the distance crosses the barrier (`level`) on the edges out of the reached region
// (linear between the two nodes), and carried on in Dijkstra order over the six
// neighbours, each node keeping the crossing nearest to it. Nodes are taken in order of
// squared distance, then of index, and a node is queued again only with a strictly smaller
// distance, so the order (and with it every tag) does not depend on the heap. Each crossing
// is kept once, in a side array; the queue holds its number. (Within the band the
// closing's growth is BandGrowBack's, on the band's own numbering.)
class GrowBack {
public:
    GrowBack(const Mesh3D& mesh, std::uint8_t* tt)
        : nx_(mesh.nx), ny_(mesh.ny), nz_(mesh.nz), sx_(std::size_t(ny_) * nz_), sy_(nz_), tt_(tt),
          h_(std::max(std::max(mesh.dx, mesh.dy), mesh.dz)) {
        spacing_[0] = mesh.dx;
        spacing_[1] = mesh.dy;
        spacing_[2] = mesh.dz;
    }

    // The shell of marched nodes (the only ones the growth starts from), and the nodes
    // beyond it the growth entered (see run).
    void use_shell(const detail::ShellRuns* shell) { shell_ = shell; }
    const std::vector<std::uint32_t>& grown_beyond() const { return grown_beyond_; }

    // extended: the extended distance as the march stores it.
    void run(float level, float reach, const std::uint32_t* extended, const WorkContext& ctx) {
        extended_ = extended;
        r2_ = double(reach) * double(reach);
        queue_.clear();
        crossings_.clear();
        best_.clear();
        // The nodes of the reached region with a neighbour it may grow into, in index
        // order. Only shell nodes: a reached node the march never came to has reached nodes
        // all around (an unreached neighbour would be nearer than the level, and so known,
        // and so would have queued it).
        grown_beyond_.clear();
        for (int x = 0; x < nx_; ++x)
            for (int y = 0; y < ny_; ++y) {
                const std::size_t line = static_cast<std::size_t>(x) * ny_ + y;
                for (std::int32_t r = shell_->first[line]; r < shell_->first[line + 1]; ++r)
                    for (int z = shell_->runs[r].k0; z <= shell_->runs[r].k1; ++z) {
                        const std::size_t t = line * nz_ + z;
                        if (tt_[t] != TAG_OUTSIDE) continue;
                        const int c[3] = {x, y, z};
                        start_from(t, c, level);
                    }
            }
        // No two fronts share (d2, node) (a node is offered again only from a strictly
        // nearer crossing), so a radix sort on (d2, node) gives the one order of
        // operator> (the squared distances are never negative, and the bits of
        // non-negative doubles are in the order of their values).
        radix_sort_fronts(
            queue_.starts(), scratch_, [](const Front& f) { return std::bit_cast<std::uint64_t>(f.d2); },
            [](const Front& f) { return f.t; });
        queue_.seal_sorted();
        const std::size_t nodes = sx_ * nx_;
        std::size_t popped = 0;
        while (!queue_.empty()) {
            if (++popped % check_interval == 0) ctx.check(popped, nodes);
            bool sorted = false;
            const Front f = queue_.pop(sorted);
            // The sorted fronts are known ahead: their tags are fetched early, and a few
            // pops later the places their offers will read.
            if (sorted) {
                if (const Front* a = queue_.ahead(lookahead)) __builtin_prefetch(tt_ + a->t);
                if (const Front* a = queue_.ahead(lookahead / 2)) fetch_around(a->t, a->from);
            }
            // The first front of a node to be popped is its nearest: every front of it
            // is queued until then, and the queue gives the smallest first. So a node
            // not yet grown takes the front popped, and later ones find it grown.
            if (tt_[f.t] == TAG_OUTSIDE) continue;
            const std::uint32_t rest = f.t / static_cast<std::uint32_t>(nz_);
            const int c[3] = {static_cast<int>(rest / static_cast<std::uint32_t>(ny_)),
                              static_cast<int>(rest % static_cast<std::uint32_t>(ny_)),
                              static_cast<int>(f.t - rest * static_cast<std::uint32_t>(nz_))};
            tt_[f.t] = TAG_OUTSIDE;
            if (!detail::BandExtension::marched_of(extended_[f.t])) grown_beyond_.push_back(f.t);
            neighbours(f.t, c, [&](std::size_t n, const int cn[3], int, int) { offer(n, cn, f.from); });
        }
    }

private:
    struct Front {
        double d2;
        std::uint32_t t;
        std::uint32_t from;  // the crossing this node grows from
        bool operator>(const Front& o) const { return d2 > o.d2 || (d2 == o.d2 && t > o.t); }
    };

    static constexpr std::size_t lookahead = 16;

    float value(std::size_t t) const { return detail::BandExtension::value_of(extended_[t]); }
    bool excluded(std::size_t t) const { return tt_[t] == TAG_OUTSIDE; }

    // Fetches what the offers from node t (grown from crossing `from`) read: its
    // neighbours' tags, distances and nearest entries, and the crossing.
    void fetch_around(std::size_t t, std::uint32_t from) const {
        __builtin_prefetch(&crossings_[from]);
        const std::size_t n = sx_ * nx_;
        const std::size_t near[5] = {t, t + sx_, t - sx_, t + sy_, t - sy_};
        for (int i = 0; i < 5; ++i) {
            const std::size_t u = near[i];
            if (u >= n) continue;  // (off the grid: t - step wrapped around, or beyond the end)
            __builtin_prefetch(tt_ + u);
            __builtin_prefetch(extended_ + u);
            best_.prefetch(static_cast<std::uint32_t>(u));
        }
    }

    // f(neighbour, its coordinates, axis, direction) in the order +x, -x, +y, -y, +z, -z.
    template <class F>
    void neighbours(std::size_t t, const int c[3], F&& f) const {
        const int count[3] = {nx_, ny_, nz_};
        const std::size_t step[3] = {sx_, sy_, 1};
        for (int axis = 0; axis < 3; ++axis) {
            int cn[3] = {c[0], c[1], c[2]};
            if (c[axis] < count[axis] - 1) {
                cn[axis] = c[axis] + 1;
                f(t + step[axis], cn, axis, +1);
            }
            if (c[axis] > 0) {
                cn[axis] = c[axis] - 1;
                f(t - step[axis], cn, axis, -1);
            }
        }
    }

    // Queues node t from crossing `from` when it may be grown into, is within reach and
    // nearer than before.
    bool offer(std::size_t t, const int c[3], std::uint32_t from) {
        if (excluded(t) || !(value(t) >= h_)) return false;
        const double* p = crossings_[from].data();
        const double ex = c[0] * spacing_[0] - p[0], ey = c[1] * spacing_[1] - p[1], ez = c[2] * spacing_[2] - p[2];
        const double d2 = ex * ex + ey * ey + ez * ez;
        if (d2 > r2_) return false;
        bool fresh = false;
        double& kept = best_.at(static_cast<std::uint32_t>(t), d2, fresh);
        if (!fresh) {
            if (!(d2 < kept)) return false;
            kept = d2;
        }
        queue_.push(Front{d2, static_cast<std::uint32_t>(t), from});
        return true;
    }

    // The crossings on the edges from reached node t to the nodes it may grow into.
    void start_from(std::size_t t, const int c[3], float level) {
        if ((c[0] == nx_ - 1 || excluded(t + sx_)) && (c[0] == 0 || excluded(t - sx_)) &&
            (c[1] == ny_ - 1 || excluded(t + sy_)) && (c[1] == 0 || excluded(t - sy_)) &&
            (c[2] == nz_ - 1 || excluded(t + 1)) && (c[2] == 0 || excluded(t - 1)))
            return;
        const double dr = value(t);
        neighbours(t, c, [&](std::size_t n, const int cn[3], int axis, int dir) {
            if (excluded(n)) return;
            const double dn = value(n);
            double f = dr > dn ? (dr - double(level)) / (dr - dn) : 0.0;
            if (!std::isfinite(dr)) f = 1.0;  // (never met: a node next to the fill's edge is marched)
            f = std::clamp(f, 0.0, 1.0);
            std::array<double, 3> p = {c[0] * spacing_[0], c[1] * spacing_[1], c[2] * spacing_[2]};
            p[axis] += dir * f * spacing_[axis];
            crossings_.push_back(p);
            if (!offer(n, cn, static_cast<std::uint32_t>(crossings_.size() - 1))) crossings_.pop_back();
        });
    }

    int nx_, ny_, nz_;
    std::size_t sx_, sy_;
    std::uint8_t* tt_;
    float h_;
    double spacing_[3];
    const std::uint32_t* extended_ = nullptr;  // the extended distance as stored (BandExtension)
    double r2_ = 0;
    FrontQueue<Front> queue_;
    std::vector<Front> scratch_;  // the starts' sort
    std::vector<std::array<double, 3>> crossings_;
    NearestSoFar best_;
    const detail::ShellRuns* shell_ = nullptr;
    std::vector<std::uint32_t> grown_beyond_;  // grown nodes the march never reached
};

// The values of one row of lines (x = 0 ... nx - 1 at one y) in tiles of 16 x by 16 z
// values: each line keeps the run that holds the current z (at[x], whose `end` is its last
// z) and writes a tile's piece of it at once into a small block, whose 16 rows (x fastest,
// as the values are stored) are then copied out whole into `row` (the values of (0, y, 0);
// ss the slice stride). start(x, k, segment) makes segment the line's run that starts at
// k; put(x, segment, kb, k, stop, column) writes its values for z = k ... stop - 1 into
// column[(z - kb) * value_tile].
constexpr int value_tile = 16;
template <class Segment, class Start, class Put>
void write_values_in_tiles(float* row, std::ptrdiff_t ss, int nx, int nz, Segment* at, Start&& start, Put&& put) {
    float block[value_tile][value_tile];  // [z - kb][x - xb]
    for (int kb = 0; kb < nz; kb += value_tile) {
        const int ke = std::min(kb + value_tile, nz);
        for (int xb = 0; xb < nx; xb += value_tile) {
            const int xe = std::min(xb + value_tile, nx);
            for (int x = xb; x < xe; ++x) {
                Segment& g = at[x];
                float* const column = &block[0][x - xb];
                int k = kb;
                while (k < ke) {
                    if (k > g.end) start(x, k, g);  // the next run starts at k
                    const int stop = std::min(g.end + 1, ke);
                    put(x, g, kb, k, stop, column);
                    k = stop;
                }
            }
            for (int k = kb; k < ke; ++k)
                std::memcpy(row + static_cast<std::ptrdiff_t>(k) * ss + xb, block[k - kb],
                            static_cast<std::size_t>(xe - xb) * sizeof(float));
        }
    }
}

}  // namespace

TagSummary fast_tag(const Ftn3DLocal& source, Ftn3DLocal& target, float barrier, const WorkContext& ctx,
                    Ftn3DLocal* widened) {
    FastTagger3D tagger;
    return tagger.tag(source, target, barrier, ctx, widened);
}

TagSummary FastTagger3D::tag(const Ftn3DLocal& source, Ftn3DLocal& target, float barrier, const WorkContext& ctx,
                             Ftn3DLocal* widened) {
    const StepScope scope(ctx, "fast tagging");
    const char* what = "fast tagging";
    const Mesh3D mesh = source.mesh;
    const int nx = mesh.nx, ny = mesh.ny, nz = mesh.nz;
    if (&source == &target || widened == &source || widened == &target)
        throw ValueError("fast tagging: the target must be a new function, not the source");
    if (!(barrier == 0.0f || (barrier >= 1.0f && barrier <= max_barrier)))
        throw ValueError("fast tagging: the barrier must be 0 (automatic) or from 1 to " +
                         std::to_string(int(max_barrier)) + " spacings");
    check_level_set_grid(nx, ny, nz, what);
    if (source.values.nx != nx || source.values.ny != ny || source.values.nz != nz || source.tags.nx != nx ||
        source.tags.ny != ny || source.tags.nz != nz || !source.tags.data)
        throw MeshError("fast tagging: the source's values and tags do not match its mesh");
    const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;
    const std::uint8_t* st = source.tags.data;
    // The band as runs along z (every later pass over band nodes walks these, in index
    // order), and the highest tag, from one scan of the source's tags.
    std::uint8_t highest = 0;
    FarRegions band_regions(st, nx, ny, nz, true, &highest);
    if (highest > TAG_KNOWN)
        throw ValueError("fast tagging: the source is not a band distance function (it has tag " +
                         std::to_string(highest) + "); sign a distance function");
    // Target values and tags, and the far runs and their regions (at most one per two nodes).
    check_level_set_memory(mesh, 1 + 8 + 6, 1, what);

    TagSummary summary;
    // Calls f(line, run) for every band run, lines and runs in index order.
    auto each_band_run = [&](auto&& f) {
        for (std::size_t line = 0; line < static_cast<std::size_t>(nx) * ny; ++line)
            for (std::int32_t r = band_regions.first(line); r < band_regions.first(line + 1); ++r)
                f(line, band_regions.run(r));
    };
    each_band_run([&](std::size_t line, const FarRun& run) {
        summary.band += run.k1 - run.k0 + 1;
        for (int z = run.k0; z <= run.k1; ++z) summary.accepted += st[line * nz + z] == TAG_KNOWN;
    });
    // Per band node: its value, tag, neighbours and coordinates, its flood tag, the flood's
    // runs and regions, the grow-back's state and nearest distance.
    check_memory(static_cast<std::uint64_t>(summary.band) * (4 + 1 + 32 + 1 + 8 + 1 + 8), what);

    detail::allocate_for_overwrite(target.values, nx, ny, nz);  // every cell is written below
    target.mesh = mesh;
    Text name(source.name);
    name.append(" signed ");
    target.name = name;
    detail::allocate_for_overwrite(target.tags, nx, ny, nz);  // and every tag

    std::uint8_t* tt = target.tags.data;
    const float* sv = source.values.data;
    float* tv = target.values.data;
    const std::ptrdiff_t rs = target.values.row_stride, ss = target.values.slice_stride, origin = target.values.origin;
    // Ghost cells hold 0; the interior is written by the final pass.
    ctx.slices(nz + 6, target.values.cell_count(), [&](int b, int e) {
        for (int k = b - 3; k < e - 3; ++k)
            for (int j = -3; j < ny + 3; ++j) {
                float* row = tv + target.values.index(-3, j, k);
                if (k < 0 || k >= nz || j < 0 || j >= ny) {
                    std::fill(row, row + nx + 6, 0.0f);
                } else {
                    std::fill(row, row + 3, 0.0f);
                    std::fill(row + nx + 3, row + nx + 6, 0.0f);
                }
            }
    });
    const float h = std::max(std::max(mesh.dx, mesh.dy), mesh.dz);
    const float limit = 3.0f * h;
    bool wide = false;  // the result is the closing's beyond the band
    // With `wide`: the extended distance, and the far nodes near the zero level it gives
    // a distance (1).
    std::optional<BandExtension> extension;
    std::vector<detail::NearZeroNode> near_zero;

    // Far nodes next to a node the flood reached: their regions are outside.
    std::vector<std::size_t> contacts;
    std::size_t far_seed = nodes;  // the seed when the flood started from a far node
    bool beside_reached = false;   // far nodes beside a band node the flood reached are outside

    // The band in its own numbering, and its tags there: the source's, then TAG_OUTSIDE
    // where the kept flood went.
    BandGraph graph(source, band_regions);
    std::vector<std::uint8_t> band_tags(graph.tags(), graph.tags() + graph.size());
    if (nx >= 2 && ny >= 2 && nz >= 2) {
        // Seed: the first band node scanning down from the top corner, indices 0 excluded
        // (a line's last band run ends at its highest band node).
        int seed[3] = {0, 0, 0};
        bool found = false;
        for (int x = nx - 1; x >= 1 && !found; --x)
            for (int y = ny - 1; y >= 1 && !found; --y) {
                const std::size_t line = static_cast<std::size_t>(x) * ny + y;
                const std::int32_t last = band_regions.first(line + 1) - 1;
                if (last < band_regions.first(line) || band_regions.run(last).k1 < 1) continue;
                seed[0] = x;
                seed[1] = y;
                seed[2] = band_regions.run(last).k1;
                found = true;
            }
        const std::size_t seed_t = (static_cast<std::size_t>(seed[0]) * ny + seed[1]) * nz + seed[2];
        // The band's connected pieces (face neighbours). The flood as first described
        // starts from the seed alone and so never reaches a piece other than the seed's
        // (a second ball, say), which then ends inside as a whole; every other barrier
        // also starts from each other piece's first node in the same scan, on that piece's
        // outer rim.
        std::int32_t pieces = 0;
        const std::vector<std::int32_t> piece = band_regions.numbered(pieces);
        GrowBack grower(mesh, tt);
        BandGrowBack band_grower(graph, mesh);
        // The flood's seeds by place: the seed when it is a band node (the last of its
        // line), or else the band nodes beside it, which the flood enters as from it.
        std::vector<std::int32_t> marked, offered;
        if (found) {
            marked.push_back(graph.first(band_regions.first(static_cast<std::size_t>(seed[0]) * ny + seed[1] + 1)) - 1);
        } else if (st[seed_t] != TAG_FAR) {
            marked.push_back(0);  // (0, 0, 0), the first band node
        } else {
            // (1, 0, 0), (0, 1, 0), (0, 0, 1): the first node of their line when a band node
            for (const std::size_t line : {static_cast<std::size_t>(ny), std::size_t{1}})
                if (band_regions.first(line) < band_regions.first(line + 1) && band_regions.run(band_regions.first(line)).k0 == 0)
                    offered.push_back(graph.first(band_regions.first(line)));
            if (band_regions.first(0) < band_regions.first(1) && band_regions.run(0).k0 <= 1 && band_regions.run(0).k1 >= 1)
                offered.push_back(graph.first(0) + (1 - band_regions.run(0).k0));
        }
        if (barrier != 1.0f && pieces > 1) {
            std::vector<std::uint8_t> seeded(static_cast<std::size_t>(pieces), 0);
            for (int x = nx - 1; x >= 1; --x)
                for (int y = ny - 1; y >= 1; --y) {
                    const std::size_t line = static_cast<std::size_t>(x) * ny + y;
                    for (std::int32_t r = band_regions.first(line + 1) - 1; r >= band_regions.first(line); --r) {
                        const FarRun& run = band_regions.run(r);
                        if (run.k1 < 1 || seeded[piece[r]]) continue;
                        seeded[piece[r]] = 1;
                        if (x == seed[0] && y == seed[1] && run.k1 == seed[2]) continue;  // the seed itself
                        marked.push_back(graph.first(r + 1) - 1);
                    }
                }
        }
        // The flood with barrier `threshold` (see flood_band) over the band's own tags; the
        // target's tags take the kept result at the end.
        BandFlood band_flood(graph, band_regions, nx, ny);
        auto flood = [&](float threshold) { band_flood.run(threshold, marked, offered, band_tags.data(), ctx); };
        // Whether the counts of nodes the flood could enter and of those it left unreached,
        // per piece of the band, show an inside: at least 8, and at least 1 in 200, of all
        // were not reached, and the same holds for every piece that holds at least 1 in 20
        // of them (a second ball whose flood leaked is not hidden by the first one's
        // inside; specks of a few outliers do not count).
        std::vector<std::int64_t> enterable_in(static_cast<std::size_t>(pieces)),
            unreached_in(static_cast<std::size_t>(pieces));
        auto enclosed = [&]() {
            std::int64_t enterable = 0, unreached = 0;
            for (std::int32_t c = 0; c < pieces; ++c) {
                enterable += enterable_in[c];
                unreached += unreached_in[c];
            }
            if (!(unreached >= 8 && unreached * 200 >= enterable)) return false;
            for (std::int32_t c = 0; c < pieces; ++c)
                if (enterable_in[c] * 20 >= enterable && !(unreached_in[c] >= 8 && unreached_in[c] * 200 >= enterable_in[c]))
                    return false;
            return true;
        };
        // True when the band encloses an inside: of the accepted nodes that the flood with
        // barrier `threshold` may enter (distance at least the threshold), at least 1 in
        // 200, and at least 8, were not reached (and so per piece, as above). Nodes nearer
        // the points stay unreached whatever happens, and a leaking flood still leaves
        // single pockets of a few nodes among them, so neither counts.
        auto has_inside = [&](float threshold) {
            std::fill(enterable_in.begin(), enterable_in.end(), 0);
            std::fill(unreached_in.begin(), unreached_in.end(), 0);
            const std::uint8_t* source_tags = graph.tags();
            const float* values = graph.size() > 0 ? &graph.value(0) : nullptr;
            // The counts over places [b, e) (without branches: the pass is the band's length).
            auto count = [&](std::int32_t b, std::int32_t e, std::int64_t& enterable, std::int64_t& unreached) {
                std::int64_t in_all = 0, left = 0;
                for (std::int32_t i = b; i < e; ++i) {
                    const bool in = (source_tags[i] == TAG_KNOWN) & (values[i] >= threshold);
                    in_all += in;
                    left += in & (band_tags[i] != TAG_OUTSIDE);
                }
                enterable += in_all;
                unreached += left;
            };
            if (pieces == 1) {
                count(0, graph.size(), enterable_in[0], unreached_in[0]);
            } else {
                for (std::int32_t r = 0; r < band_regions.runs(); ++r)
                    count(graph.first(r), graph.first(r + 1), enterable_in[piece[r]], unreached_in[piece[r]]);
            }
            return enclosed();
        };

        // The closing beyond the band, for barriers wider than the band's distances allow:
        // the distance is carried outward to (k + 1) h (BandExtension), the fill starts
        // from every node on the grid's border at distance at least k h and enters any
        // node (band or far) at distance at least k h, and the reached region grows back
        // by (k - 1) h as above. The sides of band and far nodes alike are then the fill's
        // (reached: outside), not the far regions': a band with holes joins far regions
        // that the extended fill keeps apart. An inside, on the terms above, is counted among
        // the nodes of the shell from k h to (k + 1) h. True when one k has an inside; the
        // tags then hold the result.
        auto close_beyond_band = [&](const std::vector<float>& ks) {
            // The labels of a band in several pieces, the march's queue (one entry per shell
            // node). The extended distance (its marks in its sign bits) lives in the target's
            // values until the final pass writes them: they hold a word per node and their
            // pages are in place already, so the march asks the kernel for no fresh ones
            // (zeroing those cost more than the zero fill here). The values' ghost cells are
            // zeroed again when the march ends.
            check_level_set_memory(mesh, (pieces > 1 ? 4 : 0) + 8, 0, what);
            std::uint32_t* const scratch = ::new (static_cast<void*>(tv)) std::uint32_t[nodes];
            const std::size_t slab = static_cast<std::size_t>(ny) * nz;
            ctx.slices(nx, nodes, [&](int b, int e) {
                std::memset(scratch + static_cast<std::size_t>(b) * slab, 0,
                            static_cast<std::size_t>(e - b) * slab * sizeof(std::uint32_t));
            });
            auto end_march = [&]() {
                extension.reset();
                ::new (static_cast<void*>(tv)) float[target.values.cell_count()];
                detail::zero_ghost_cells(target.values, ctx);
            };
            extension.emplace(source, band_regions, piece, pieces, scratch);
            const std::uint32_t* e = extension->stored();  // (read through value_of)
            detail::ShellRuns shell;
            grower.use_shell(&shell);
            // The shell's nodes count for the piece of the band they were marched from.
            auto wide_inside = [&](float level, float top) {
                std::fill(enterable_in.begin(), enterable_in.end(), 0);
                std::fill(unreached_in.begin(), unreached_in.end(), 0);
                for (std::size_t line = 0; line < static_cast<std::size_t>(nx) * ny; ++line)
                    for (std::int32_t r = shell.first[line]; r < shell.first[line + 1]; ++r)
                        for (int z = shell.runs[r].k0; z <= shell.runs[r].k1; ++z) {
                            const std::size_t t = line * nz + z;
                            // (finite: the limit may be +infinity on a mesh of huge spacings)
                            const float d = detail::BandExtension::value_of(e[t]);
                            if (d >= level && d <= top && std::isfinite(d)) {
                                const std::int32_t label = extension->label(t);
                                ++enterable_in[label];
                                unreached_in[label] += tt[t] != TAG_OUTSIDE;
                            }
                        }
                return enclosed();
            };
            for (float k : ks) {
                const float level = k * h, top = (k + 1.0f) * h;
                extension->extend_to(top, ctx);
                extension->shell(shell);
                // No border node that far from the points: none for a wider barrier either.
                if (!detail::fill_beyond_band(*extension, shell, level, st, tt, nx, ny, nz, ctx)) break;
                // The growth only shrinks the unreached part, so a fill without an inside
                // cannot gain one.
                if (!wide_inside(level, top)) continue;
                grower.run(level, (k - 1.0f) * h, e, ctx);
                if (wide_inside(level, top)) {
                    summary.barrier = k;
                    // The far nodes within widen_reach nodes (along each axis) of a sign
                    // change, where the march gave them a distance.
                    // (the sign changes are found over the shell as it stands, the smaller)
                    std::vector<std::uint32_t> change =
                        detail::sign_changes(*extension, shell, grower.grown_beyond(), tt, nx, ny, nz);
                    const float reach_top = (k + 1.0f + static_cast<float>(widen_reach)) * h;
                    extension->extend_to(reach_top, ctx);
                    near_zero =
                        detail::near_zero_nodes(*extension, std::move(change), reach_top, st, tt, nx, ny, nz, widen_reach);
                    summary.widened = static_cast<std::int64_t>(near_zero.size());
                    grower.use_shell(nullptr);
                    end_march();
                    return true;
                }
            }
            grower.use_shell(nullptr);
            end_march();
            return false;
        };

        flood(h);
        summary.inside_found = has_inside(h);
        if (barrier > 1.0f || (barrier == 0.0f && !summary.inside_found && summary.accepted > 0)) {
            // Barriers the band's distances (up to 3 h) can hold, then the wider ones.
            std::vector<float> in_band, beyond;
            if (barrier > wide_barrier) beyond = {barrier};
            else if (barrier > 1.0f) in_band = {barrier};
            else {
                in_band = {1.5f, 2.0f, 2.5f};
                beyond = {3.0f, 4.0f, 5.0f, 6.0f, 8.0f, 10.0f, 12.0f, max_barrier};
            }
            bool closed = false;
            for (float k : in_band) {
                flood(k * h);
                // The growth only shrinks the unreached part (of every piece), so a flood
                // without an inside cannot gain one: its grow-back is skipped.
                if (!has_inside(k * h)) continue;
                graph.find_links(band_regions, nx, ny, nz);
                band_grower.run(k * h, (k - 1.0f) * h, band_tags.data(), ctx);
                if (has_inside(k * h)) {
                    summary.barrier = k;
                    summary.inside_found = true;
                    closed = true;
                    break;
                }
            }
            if (!closed && !beyond.empty() && close_beyond_band(beyond)) {
                summary.inside_found = true;
                closed = true;
                wide = true;
            }
            if (!closed) {
                // No barrier helps: the flood as first described stands.
                flood(h);
                summary.inside_found = has_inside(h);
            }
        }
        if (!wide) {
            // The far nodes beside what the kept flood reached (and a seed that is no band
            // node, which keeps TAG_OUTSIDE) make their regions outside.
            contacts.clear();
            if (st[seed_t] == TAG_FAR) {
                far_seed = seed_t;
                contacts.push_back(seed_t);
            }
            beside_reached = true;
        }
        if (wide)
            each_band_run([&](std::size_t line, const FarRun& run) {
                for (int z = run.k0; z <= run.k1; ++z) summary.reached += tt[line * nz + z] == TAG_OUTSIDE;
            });
    }

    // (the closing beyond the band gives far nodes their sides itself: no far regions)
    FarRegions far = wide ? FarRegions() : FarRegions(band_regions, nx, ny, nz);
    for (std::size_t t : contacts) far.mark_positive(t);
    contacts = std::vector<std::size_t>();
    if (beside_reached) {
        // Along z the far runs just below and above a band run face its end nodes; across
        // lines, the far runs of the four neighbouring lines face the band runs' nodes
        // where their z ranges meet.
        for (int x = 0; x < nx; ++x)
            for (int y = 0; y < ny; ++y) {
                const std::size_t line = static_cast<std::size_t>(x) * ny + y;
                // (the line's far runs are the gaps between its band runs, in order: f the
                // next one not passed)
                std::int32_t f = far.first(line);
                for (std::int32_t r = band_regions.first(line); r < band_regions.first(line + 1); ++r) {
                    const FarRun& run = band_regions.run(r);
                    const std::uint8_t* reached = band_tags.data() + graph.first(r);
                    if (run.k0 > 0) {
                        if (reached[0] == TAG_OUTSIDE) far.mark_run_positive(f);
                        ++f;
                    }
                    if (run.k1 < nz - 1 && reached[run.k1 - run.k0] == TAG_OUTSIDE) far.mark_run_positive(f);
                }
                const std::size_t beside[4] = {line + ny, line - ny, line + 1, line - 1};
                const bool on_grid[4] = {x < nx - 1, x > 0, y < ny - 1, y > 0};
                for (int d = 0; d < 4; ++d) {
                    if (!on_grid[d]) continue;
                    std::int32_t a = band_regions.first(line), b = far.first(beside[d]);
                    const std::int32_t ae = band_regions.first(line + 1), be = far.first(beside[d] + 1);
                    while (a < ae && b < be) {
                        const FarRun& run = band_regions.run(a);
                        const FarRun& gap = far.run(b);
                        const int z0 = std::max(run.k0, gap.k0), z1 = std::min(run.k1, gap.k1);
                        if (z0 <= z1) {
                            const std::uint8_t* reached = band_tags.data() + graph.first(a);
                            for (int z = z0; z <= z1; ++z)
                                if (reached[z - run.k0] == TAG_OUTSIDE) {
                                    far.mark_run_positive(b);
                                    break;
                                }
                        }
                        if (run.k1 < gap.k1) ++a;
                        else ++b;
                    }
                }
            }
    }
    far.resolve();

    if (!wide) {
        // The band's result in its own numbering: TAG_KNOWN nodes become TAG_OUTSIDE
        // (reached, +d) or TAG_INSIDE (-d), TAG_TRIAL ones keep their tag with the sign of
        // their side.
        const std::uint8_t* source_tags = graph.tags();
        auto final_tag = [&](std::int32_t i) -> std::uint8_t {
            if (source_tags[i] != TAG_KNOWN) return TAG_TRIAL;
            return band_tags[i] == TAG_OUTSIDE ? TAG_OUTSIDE : TAG_INSIDE;
        };
        auto final_value = [&](std::int32_t i) {
            const float v = graph.value(i);
            return band_tags[i] == TAG_OUTSIDE ? v : -v;
        };
        for (std::int32_t i = 0; i < graph.size(); ++i) {
            summary.reached += band_tags[i] == TAG_OUTSIDE;
            const bool in = source_tags[i] == TAG_KNOWN ? band_tags[i] != TAG_OUTSIDE : std::signbit(final_value(i));
            ++(in ? summary.inside : summary.outside);
        }
        // The tags line by line: far runs TAG_FAR, band runs their result.
        ctx.slices(nx, nodes, [&](int x_begin, int x_end) {
            for (std::size_t line = static_cast<std::size_t>(x_begin) * ny; line < static_cast<std::size_t>(x_end) * ny;
                 ++line) {
                std::uint8_t* t = tt + line * nz;
                int k = 0;
                for (std::int32_t r = band_regions.first(line); r < band_regions.first(line + 1); ++r) {
                    const FarRun& run = band_regions.run(r);
                    std::memset(t + k, TAG_FAR, static_cast<std::size_t>(run.k0 - k));
                    for (int z = run.k0; z <= run.k1; ++z) t[z] = final_tag(graph.first(r) + (z - run.k0));
                    k = run.k1 + 1;
                }
                std::memset(t + k, TAG_FAR, static_cast<std::size_t>(nz - k));
            }
        });
        if (far_seed < nodes) tt[far_seed] = TAG_OUTSIDE;
        // The values over slices of y on several threads, in tiles (write_values_in_tiles):
        // band runs with the sign of their side, far runs their region's value.
        ctx.slices(ny, nodes, [&](int y_begin, int y_end) {
            struct Segment {
                std::int32_t end;   // the run's last z
                std::int32_t base;  // band: the place the run's z = 0 would have
                float fill;         // far: the value of the run's region
                bool band;
                std::int32_t next_band, next_far;  // the line's next runs of either kind
            };
            std::vector<Segment> at(static_cast<std::size_t>(nx));
            const float* values = graph.size() > 0 ? &graph.value(0) : nullptr;
            const std::uint8_t* reached = band_tags.data();
            for (int y = y_begin; y < y_end; ++y) {
                for (int x = 0; x < nx; ++x) {
                    const std::size_t line = static_cast<std::size_t>(x) * ny + y;
                    at[x] = Segment{-1, 0, 0.0f, false, band_regions.first(line), far.first(line)};
                }
                write_values_in_tiles(
                    tv + origin + static_cast<std::ptrdiff_t>(y) * rs, ss, nx, nz, at.data(),
                    [&](int x, int k, Segment& g) {
                        const std::size_t line = static_cast<std::size_t>(x) * ny + y;
                        if (g.next_band < band_regions.first(line + 1) && band_regions.run(g.next_band).k0 == k) {
                            const FarRun& run = band_regions.run(g.next_band);
                            g.end = run.k1;
                            g.base = graph.first(g.next_band) - run.k0;
                            g.band = true;
                            ++g.next_band;
                        } else {
                            g.end = far.run(g.next_far).k1;
                            g.fill = far.positive(g.next_far) ? limit : -limit;
                            g.band = false;
                            ++g.next_far;
                        }
                    },
                    [&](int, const Segment& g, int kb, int k, int stop, float* column) {
                        if (g.band) {
                            for (; k < stop; ++k) {
                                const std::int32_t i = g.base + k;
                                column[(k - kb) * value_tile] = reached[i] == TAG_OUTSIDE ? values[i] : -values[i];
                            }
                        } else {
                            const float fill = g.fill;
                            for (; k < stop; ++k) column[(k - kb) * value_tile] = fill;
                        }
                    });
            }
        });
    } else {
        // The closing's result, over slices of y on several threads (each writes its own
        // cells). `tt` holds TAG_OUTSIDE on every node the fill and the grow-back reached:
        // the values come first, in tiles (write_values_in_tiles), band and far runs with
        // the sign of their side; then the tags of the slice's lines, far runs as one fill
        // (the nodes near the zero level are written below), band runs from their source tags.
        std::atomic<std::int64_t> inside{0}, outside{0};
        const float* values = graph.size() > 0 ? &graph.value(0) : nullptr;
        const std::uint8_t* source_tags = graph.tags();
        ctx.slices(ny, nodes, [&](int y_begin, int y_end) {
            struct Segment {
                std::int32_t end;        // the run's last z
                std::int32_t base;       // band: the place the run's z = 0 would have
                bool band;
                std::int32_t next_band;  // the line's next band run
            };
            std::vector<Segment> at(static_cast<std::size_t>(nx));
            std::int64_t in_count = 0, out_count = 0;
            for (int y = y_begin; y < y_end; ++y) {
                for (int x = 0; x < nx; ++x)
                    at[x] = Segment{-1, 0, false, band_regions.first(static_cast<std::size_t>(x) * ny + y)};
                write_values_in_tiles(
                    tv + origin + static_cast<std::ptrdiff_t>(y) * rs, ss, nx, nz, at.data(),
                    [&](int x, int k, Segment& g) {
                        const std::int32_t last = band_regions.first(static_cast<std::size_t>(x) * ny + y + 1);
                        if (g.next_band < last && band_regions.run(g.next_band).k0 == k) {
                            const FarRun& run = band_regions.run(g.next_band);
                            g.end = run.k1;
                            g.base = graph.first(g.next_band) - run.k0;
                            g.band = true;
                            ++g.next_band;
                        } else {
                            g.end = g.next_band < last ? band_regions.run(g.next_band).k0 - 1 : nz - 1;
                            g.band = false;
                        }
                    },
                    [&](int x, const Segment& g, int kb, int k, int stop, float* column) {
                        const std::uint8_t* t = tt + (static_cast<std::size_t>(x) * ny + y) * nz;
                        if (g.band) {
                            for (; k < stop; ++k) {
                                const std::int32_t i = g.base + k;
                                column[(k - kb) * value_tile] = t[k] == TAG_OUTSIDE ? values[i] : -values[i];
                            }
                        } else {
                            for (; k < stop; ++k)
                                column[(k - kb) * value_tile] = t[k] == TAG_OUTSIDE ? limit : -limit;
                        }
                    });
                for (int x = 0; x < nx; ++x) {
                    const std::size_t line = static_cast<std::size_t>(x) * ny + y;
                    std::uint8_t* t = tt + line * nz;
                    int k = 0;
                    for (std::int32_t r = band_regions.first(line); r < band_regions.first(line + 1); ++r) {
                        const FarRun& run = band_regions.run(r);
                        std::memset(t + k, TAG_FAR, static_cast<std::size_t>(run.k0 - k));
                        for (int z = run.k0; z <= run.k1; ++z) {
                            const std::int32_t i = graph.first(r) + (z - run.k0);
                            const bool reached = t[z] == TAG_OUTSIDE;
                            bool in;
                            if (source_tags[i] == TAG_KNOWN) {
                                in = !reached;
                                t[z] = reached ? TAG_OUTSIDE : TAG_INSIDE;
                            } else {
                                in = std::signbit(reached ? values[i] : -values[i]);
                                t[z] = TAG_TRIAL;
                            }
                            ++(in ? in_count : out_count);
                        }
                        k = run.k1 + 1;
                    }
                    std::memset(t + k, TAG_FAR, static_cast<std::size_t>(nz - k));
                }
            }
            inside += in_count;
            outside += out_count;
        });
        summary.inside += inside;
        summary.outside += outside;
        // The far nodes near the zero level of the closing beyond the band: their distance.
        for (const detail::NearZeroNode& n : near_zero) {
            const std::size_t rest = n.t / nz;
            const std::ptrdiff_t vi = target.values.index(static_cast<int>(rest / ny), static_cast<int>(rest % ny),
                                                          static_cast<int>(n.t % nz));
            tv[vi] = n.out ? n.d : -n.d;
            tt[n.t] = n.out ? TAG_OUTSIDE : TAG_INSIDE;
        }
    }
    if (widened && wide) {
        // The source with the distances the closing gave the far nodes near the zero level.
        widened->mesh = mesh;
        widened->name = source.name;
        // (copied in slices on several threads, fresh pages and all)
        detail::allocate_for_overwrite(widened->values, nx, ny, nz);
        detail::allocate_for_overwrite(widened->tags, nx, ny, nz);
        const std::size_t cells = widened->values.cell_count();
        float* const wv = widened->values.data;
        std::uint8_t* const wt = widened->tags.data;
        ctx.slices(nx, cells, [&](int b, int e) {
            const std::size_t c0 = cells * b / nx, c1 = cells * e / nx, t0 = nodes * b / nx, t1 = nodes * e / nx;
            std::memcpy(wv + c0, sv + c0, (c1 - c0) * sizeof(float));
            std::memcpy(wt + t0, st + t0, t1 - t0);
        });
        for (const detail::NearZeroNode& n : near_zero) {
            const std::size_t rest = n.t / nz;
            widened->tags.data[n.t] = TAG_KNOWN;
            widened->values.at(static_cast<int>(rest / ny), static_cast<int>(rest % ny), static_cast<int>(n.t % nz)) = n.d;
        }
    }
    return summary;
}

}  // namespace lumenfold
