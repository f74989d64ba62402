// Internal: the parts of the fast tagging's closing beyond the band (see fast_tagger3d.h):
// the distance carried outward from the band, the dilation of the marks near its zero
// level, and the grow-back's table of nearest distances.
#pragma once

#include "levelset3d/big_alloc.h"
#include "model/signals.h"
#include "model/work_context.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace lumenfold::detail {

// The marched nodes (finite distance) as runs along z, per (x, y) line in index order.
struct ShellRun {
    std::int32_t k0, k1;
};
struct ShellRuns {
    std::vector<std::int32_t> first;  // each line's first run, and the runs' count at the end
    std::vector<ShellRun> runs;
};

// The unsigned distance carried beyond the band: band nodes keep their distance and a
// first-order eikonal march (the update of the whole-grid distance, per axis the smaller
// known neighbour, the one-, two- or three-axis solution) goes on outward from them. It
// stops before the first node whose value exceeds the limit asked for, and can be taken
// on to a larger limit later: stopping changes nothing of what comes after. Nodes are
// taken in order of value, then of index, so the values do not depend on the heap.
// Unreached nodes hold +infinity, nodes still queued a value above the last limit.
class BandExtension {
public:
    // label: the region (of `regions`' band runs, numbered as `region`, `regions_count` of
    // them) of each band node; a node the march reaches takes the label of its smallest
    // known neighbour. With one region every label is 0 and none is stored. storage: room
    // for a word per node, all zero, that the march may use as its grid while it lives
    // (the caller's memory, already in place, instead of fresh pages from the kernel), or
    // null for the march's own.
    template <class Runs>
    BandExtension(const Ftn3DLocal& band, const Runs& regions, const std::vector<std::int32_t>& region,
                  std::int32_t regions_count, std::uint32_t* storage = nullptr)
        : nx_(band.mesh.nx), ny_(band.mesh.ny), nz_(band.mesh.nz), sx_(std::size_t(ny_) * nz_), sy_(nz_) {
        h_[0] = band.mesh.dx;
        h_[1] = band.mesh.dy;
        h_[2] = band.mesh.dz;
        per_bucket_ = 16.0 / std::min(std::min(h_[0], h_[1]), h_[2]);
        const std::size_t nodes = sx_ * nx_;
        // (huge pages: the march visits its grids in the order of its values, all over
        // the shell; the labels of nodes not yet reached are never read)
        if (storage) {  // (zero: +infinity, see stored)
            e_ = storage;
        } else {
            own_.reset(nodes);
            e_ = own_.data();
        }
        n_ = nodes;
        labelled_ = regions_count > 1;
        span_.assign(sx_ * nx_ / nz_, Span{nz_, -1});
        if (labelled_) label_.reset(nodes);
        // The band (its values, its pieces), then every node next to it offered: all the
        // band is known already, so neither the order nor a repeated offer (which finds
        // no lower value) changes anything.
        // (in tiles of 16 z values per line, x fastest within a tile, so that both the
        // band's values, x fastest, and the grids, z fastest, are read and written in
        // order)
        constexpr int tile = 16;
        std::vector<std::int32_t> cursor(static_cast<std::size_t>(nx_));
        for (int y = 0; y < ny_; ++y) {
            for (int x = 0; x < nx_; ++x) cursor[x] = regions.first(static_cast<std::size_t>(x) * ny_ + y);
            for (int kb = 0; kb < nz_; kb += tile) {
                const int ke = std::min(kb + tile, nz_);
                for (int x = 0; x < nx_; ++x) {
                    const std::size_t line = static_cast<std::size_t>(x) * ny_ + y;
                    std::int32_t r = cursor[x];
                    for (; r < regions.first(line + 1) && regions.run(r).k0 < ke; ++r) {
                        const int z1 = std::min(regions.run(r).k1, ke - 1);
                        for (int z = std::max(regions.run(r).k0, kb); z <= z1; ++z) {
                            const std::size_t t = line * nz_ + z;
                            if (labelled_) label_[t] = region[r];
                            set(t, -band.values.at(x, y, z));
                            touch(line, z);
                        }
                        if (regions.run(r).k1 >= ke) break;  // goes on in the next tile
                    }
                    cursor[x] = r;
                }
            }
        }
        for (std::size_t line = 0; line < sx_ * nx_ / nz_; ++line)
            for (std::int32_t r = regions.first(line); r < regions.first(line + 1); ++r)
                for (int z = regions.run(r).k0; z <= regions.run(r).k1; ++z) {
                    const int c[3] = {static_cast<int>(line / ny_), static_cast<int>(line % ny_), z};
                    neighbours(line * nz_ + z, c, [&](std::size_t n, const int* cn) {
                        if (!known(n)) offer(n, cn);
                    });
                }
    }

    void extend_to(float limit, const WorkContext& ctx);

    // The values as stored: the bits of a known node's value negated (its sign bit is the
    // mark) or of a queued one's, exclusive-or those of +infinity, so that the kernel's
    // zero pages read +infinity where the march never came (and the grid needs no
    // fill). value_of gives a node's value, marched_of whether the march came to it.
    const std::uint32_t* stored() const { return e_; }
    static float value_of(std::uint32_t stored) { return std::fabs(decode(stored)); }
    static bool marched_of(std::uint32_t stored) { return stored != 0; }
    // The label of marched node t.
    std::int32_t label(std::size_t t) const { return labelled_ ? label_.data()[t] : 0; }
    // The nodes marched so far (a finite value: band, known or queued), as runs.
    void shell(ShellRuns& out) const;

private:
    // Queue entries: the value's bits above the node's index, so that one integer order
    // is the order of value, then of index (queued values are positive, and the bits of
    // positive floats are in the order of their values).
    static std::uint64_t entry(float v, std::size_t t) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return std::uint64_t{bits} << 32 | static_cast<std::uint32_t>(t);
    }
    static float key_of(std::uint64_t q) {
        const std::uint32_t bits = static_cast<std::uint32_t>(q >> 32);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // The queue: entries in buckets by value (width a sixteenth of the smallest spacing).
    // The bucket under way is sorted (`open_` from `at_`), and entries queued later with
    // a value in a bucket already opened go to a small heap beside it. Every bucket entry
    // has a larger value than every open or heap entry, so the smaller of the two fronts
    // is the smallest entry: the order is exact, the pieces stay small enough for the
    // caches, and the nodes a few entries ahead are known, so their grid cells are
    // fetched before they are needed.
    void push(std::uint64_t q);
    bool queued();            // false when nothing is queued
    std::uint64_t top() const;  // the smallest entry (when queued)
    std::uint64_t pop();      // takes it out
    std::size_t bucket_of(float v) const {
        const double b = static_cast<double>(v) * per_bucket_;
        return b < static_cast<double>(max_bucket) ? static_cast<std::size_t>(b) : max_bucket;
    }
    static constexpr std::size_t max_bucket = 1 << 16;
    // f(neighbour, its coordinates) in the order +x, -x, +y, -y, +z, -z.
    template <class F>
    void neighbours(std::size_t t, const int c[3], F&& f) const {
        const int x = c[0], y = c[1], z = c[2];
        int n[3] = {x, y, z};
        if (x < nx_ - 1) f(t + sx_, (n[0] = x + 1, n));
        if (x > 0) f(t - sx_, (n[0] = x - 1, n));
        n[0] = x;
        if (y < ny_ - 1) f(t + sy_, (n[1] = y + 1, n));
        if (y > 0) f(t - sy_, (n[1] = y - 1, n));
        n[1] = y;
        if (z < nz_ - 1) f(t + 1, (n[2] = z + 1, n));
        if (z > 0) f(t - 1, (n[2] = z - 1, n));
    }
    // The node's value from its known neighbours; queued when it lowers the stored one.
    void offer(std::size_t t, const int c[3]);

    int nx_, ny_, nz_;
    std::size_t sx_, sy_;
    double h_[3];
    static constexpr std::uint32_t infinity_bits = 0x7f800000u, sign_bit = 0x80000000u;
    static float decode(std::uint32_t stored) {
        const std::uint32_t bits = stored ^ infinity_bits;
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    float get(std::size_t t) const { return decode(e_[t]); }  // known ones negated
    void set(std::size_t t, float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        e_[t] = bits ^ infinity_bits;
    }
    bool known(std::size_t t) const { return (e_[t] & sign_bit) != 0; }

    std::uint32_t* e_ = nullptr;  // see stored: the caller's storage, or own_
    std::size_t n_ = 0;           // nodes
    HugeBuffer<std::uint32_t> own_;
    HugeBuffer<std::int32_t> label_;  // with more than one region
    bool labelled_ = false;
    // Per line the lowest and highest z of a marched node (lowest above highest: none),
    // side by side: a node marched for the first time reads and writes one cache line.
    struct Span {
        std::int32_t low, high;
    };
    std::vector<Span> span_;
    void touch(std::size_t line, int z) {
        Span& s = span_[line];
        s.low = std::min(s.low, z);
        s.high = std::max(s.high, z);
    }
    std::vector<std::uint64_t> heap_, open_, spare_;  // (spare_: room for the sort of a bucket)
    std::size_t at_ = 0;
    std::vector<std::vector<std::uint64_t>> buckets_;
    std::size_t next_ = 0;  // the first bucket not yet opened
    double per_bucket_ = 0;
};

// The fill of the closing beyond the band with barrier `level`: it starts from every node
// on the grid's border whose extended distance is at least `level` and enters every such
// node connected to them. A node the march never reached (+infinity) is open for every
// level, so the fill is made of runs: per line the open runs (the gaps between the shell's
// runs, and shell nodes at distance at least `level` beside them), joined across
// neighbouring lines; the regions holding a border node are reached. `tt` becomes the
// source's tags `st` with TAG_OUTSIDE on every reached node. False when no border node
// may be entered (then neither may one for a wider barrier).
bool fill_beyond_band(const BandExtension& ext, const ShellRuns& shell, float level, const std::uint8_t* st,
                      std::uint8_t* tt, int nx, int ny, int nz, const WorkContext& ctx);

// A far node near the zero level of the closing beyond the band: its index, its extended
// distance and its side.
struct NearZeroNode {
    std::uint32_t t;
    float d;
    bool out;
};

// The sign changes of `tt`: the nodes with a face neighbour on the other side of
// TAG_OUTSIDE, unordered. They lie next to a shell node (of `shell`, the march's as it
// stands) or next to one of `grown` (nodes beyond that shell the grow-back entered): two
// unmarched neighbours are open alike for the fill, so only the growth can part them. The
// set is the same whatever limit the march has reached, as long as `shell` and `grown`
// were taken at that limit.
std::vector<std::uint32_t> sign_changes(const BandExtension& ext, const ShellRuns& shell,
                                        const std::vector<std::uint32_t>& grown, const std::uint8_t* tt, int nx,
                                        int ny, int nz);

// The far nodes (tag TAG_FAR in `st`) known to the march up to `reach_top` within `reach`
// nodes along each axis of one of `change` (the sign changes), in index order.
std::vector<NearZeroNode> near_zero_nodes(const BandExtension& ext, std::vector<std::uint32_t> change,
                                          float reach_top, const std::uint8_t* st, const std::uint8_t* tt, int nx,
                                          int ny, int nz, int reach);

// Both: the far nodes near the sign changes found over `shell` and `grown`.
inline std::vector<NearZeroNode> near_zero_nodes(const BandExtension& ext, const ShellRuns& shell,
                                                 const std::vector<std::uint32_t>& grown, float reach_top,
                                                 const std::uint8_t* st, const std::uint8_t* tt, int nx, int ny,
                                                 int nz, int reach) {
    return near_zero_nodes(ext, sign_changes(ext, shell, grown, tt, nx, ny, nz), reach_top, st, tt, nx, ny, nz,
                           reach);
}

// Zero into the ghost cells of `a` (three layers around the interior), over slices of z.
void zero_ghost_cells(PaddedArray3D& a, const WorkContext& ctx);

// How far (in nodes along each axis) from the zero level of the closing beyond the band
// far nodes get a distance, so that the flows can move the surface over the widest gaps.
constexpr int widen_reach = 3;

// The nearest growth distance found so far per node, for the few nodes a grow-back
// touches: open addressing on the node index (key and value side by side, one cache line
// per look-up), no allocation per entry; cleared for the next grow-back, keeping its room.
class NearestSoFar {
public:
    // The entry of node t; `fresh` tells whether it was just made (holding `initial`).
    double& at(std::uint32_t t, double initial, bool& fresh) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        Slot& s = slots_[slot(t)];
        fresh = s.key == kEmpty;
        if (fresh) {
            s.key = t;
            s.value = initial;
            ++used_;
        }
        return s.value;
    }
    // Fetches the slot where the look-up of node t starts.
    void prefetch(std::uint32_t t) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[home(t)]);
    }
    void clear() {
        for (Slot& s : slots_) s.key = kEmpty;
        used_ = 0;
    }

private:
    static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};  // never a node (at most 2^31 - 1 of them)
    struct Slot {
        std::uint32_t key = kEmpty;
        double value = 0;
    };
    std::size_t home(std::uint32_t t) const {
        return static_cast<std::size_t>((std::uint64_t{t} * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    std::size_t slot(std::uint32_t t) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t s = home(t);
        while (slots_[s].key != t && slots_[s].key != kEmpty) s = (s + 1) & mask;
        return s;
    }
    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(1024, 2 * slots_.size()));
        old.swap(slots_);
        shift_ = 64;
        for (std::size_t n = slots_.size(); n > 1; n >>= 1) --shift_;
        for (const Slot& o : old)
            if (o.key != kEmpty) slots_[slot(o.key)] = o;
    }
    std::vector<Slot> slots_;
    int shift_ = 64;
    std::size_t used_ = 0;
};

}  // namespace lumenfold::detail
