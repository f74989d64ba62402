// Regions of runs along z: the runs of a grid's (x, y) lines joined wherever two runs of
// neighbouring lines share a face. Used by the tagging's floods and fills, which decide a
// whole region at once instead of visiting its nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace lumenfold::detail {

// A union-find over run numbers with path halving. A region's root is its lowest run, so
// the roots do not depend on the order of the joins.
class RunUnion {
public:
    // Every one of `runs` runs its own region.
    void reset(std::size_t runs) {
        parent_.resize(runs);
        std::iota(parent_.begin(), parent_.end(), std::int32_t{0});
    }

    std::int32_t find(std::int32_t r) {
        while (parent_[r] != r) {
            parent_[r] = parent_[parent_[r]];
            r = parent_[r];
        }
        return r;
    }

    void unite(std::int32_t a, std::int32_t b) {
        a = find(a);
        b = find(b);
        if (a < b) parent_[b] = a;
        else if (b < a) parent_[a] = b;
    }

    // Joins the runs that share a face across neighbouring lines. Lines are numbered
    // x * ny + y; line l holds runs first[l] to first[l + 1] - 1, in z order and disjoint,
    // each with its z range [k0, k1].
    template <class Run>
    void join_grid(const std::int32_t* first, const Run* runs, int nx, int ny) {
        for (int x = 0; x < nx; ++x)
            for (int y = 0; y < ny; ++y) {
                const std::size_t line = static_cast<std::size_t>(x) * ny + y;
                if (y > 0) join_lines(first, runs, line - 1, line);
                if (x > 0) join_lines(first, runs, line - ny, line);
            }
    }

private:
    template <class Run>
    void join_lines(const std::int32_t* first, const Run* runs, std::size_t la, std::size_t lb) {
        std::int32_t a = first[la], b = first[lb];
        const std::int32_t ae = first[la + 1], be = first[lb + 1];
        while (a < ae && b < be) {
            if (runs[a].k1 < runs[b].k0) {
                ++a;
            } else if (runs[b].k1 < runs[a].k0) {
                ++b;
            } else {
                unite(a, b);
                if (runs[a].k1 < runs[b].k1) ++a;
                else ++b;
            }
        }
    }

    std::vector<std::int32_t> parent_;
};

}  // namespace lumenfold::detail
