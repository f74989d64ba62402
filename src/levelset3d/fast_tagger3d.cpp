#include "levelset3d/fast_tagger3d.h"

#include "levelset3d/big_alloc.h"
#include "levelset3d/grid_limits.h"
#include "levelset3d/parallel.h"
#include "model/errors.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lumenfold {

namespace {

struct TagEntry {
    std::uint16_t x, y, z;
};

// A maximal run of far nodes along z in one (x, y) line of the tags.
struct FarRun {
    std::int32_t k0, k1;
};

class FarRegions {
public:
    // Splits the far nodes (tag 0) of `tags` into runs along z and joins runs that share a
    // face across neighbouring lines, so every run knows its connected far region.
    FarRegions(const std::uint8_t* tags, int nx, int ny, int nz) : nz_(nz) {
        const std::size_t lines = static_cast<std::size_t>(nx) * ny;
        first_.resize(lines + 1);
        for (std::size_t line = 0; line < lines; ++line) {
            first_[line] = static_cast<std::int32_t>(runs_.size());
            const std::uint8_t* p = tags + line * nz;
            int k = 0;
            while (k < nz) {
                while (k < nz && p[k] != 0) ++k;
                if (k >= nz) break;
                int k0 = k;
                while (k < nz && p[k] == 0) ++k;
                runs_.push_back(FarRun{k0, k - 1});
            }
        }
        first_[lines] = static_cast<std::int32_t>(runs_.size());
        parent_.resize(runs_.size());
        for (std::size_t r = 0; r < parent_.size(); ++r) parent_[r] = static_cast<std::int32_t>(r);
        for (int x = 0; x < nx; ++x)
            for (int y = 0; y < ny; ++y) {
                std::size_t line = static_cast<std::size_t>(x) * ny + y;
                if (y > 0) join_lines(line - 1, line);
                if (x > 0) join_lines(line - ny, line);
            }
        positive_.assign(runs_.size(), 0);
    }

    // Marks the region of far node t (z-fastest index) positive.
    void mark_positive(std::size_t t) {
        std::size_t line = t / nz_;
        int k = static_cast<int>(t % nz_);
        positive_[find(run_at(line, k))] = 1;
    }

    // Resolves every run's sign from its region: 1 positive, 0 negative.
    void resolve() {
        for (std::size_t r = 0; r < runs_.size(); ++r) positive_[r] = positive_[find(static_cast<std::int32_t>(r))];
    }

    std::int32_t first(std::size_t line) const { return first_[line]; }
    const FarRun& run(std::int32_t r) const { return runs_[r]; }
    bool positive(std::int32_t r) const { return positive_[r] != 0; }

private:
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
        if (a == b) return;
        if (a < b) parent_[b] = a;
        else parent_[a] = b;
    }
    void join_lines(std::size_t la, std::size_t lb) {
        std::int32_t a = first_[la], ae = first_[la + 1], b = first_[lb], be = first_[lb + 1];
        while (a < ae && b < be) {
            if (runs_[a].k1 < runs_[b].k0) ++a;
            else if (runs_[b].k1 < runs_[a].k0) ++b;
            else {
                unite(a, b);
                if (runs_[a].k1 < runs_[b].k1) ++a;
                else ++b;
            }
        }
    }
    std::int32_t run_at(std::size_t line, int k) const {
        auto begin = runs_.begin() + first_[line], end = runs_.begin() + first_[line + 1];
        auto it = std::upper_bound(begin, end, k, [](int kk, const FarRun& r) { return kk < r.k0; });
        return static_cast<std::int32_t>(it - runs_.begin()) - 1;
    }

    int nz_;
    std::vector<std::int32_t> first_;
    std::vector<FarRun> runs_;
    std::vector<std::int32_t> parent_;
    std::vector<std::uint8_t> positive_;
};

}  // namespace

void fast_tag(const Ftn3DLocal& source, Ftn3DLocal& target) {
    FastTagger3D tagger;
    tagger.tag(source, target);
}

void FastTagger3D::tag(const Ftn3DLocal& source, Ftn3DLocal& target) {
    const char* what = "fast tagging";
    const Mesh3D mesh = source.mesh;
    const int nx = mesh.nx, ny = mesh.ny, nz = mesh.nz;
    if (&source == &target) throw ValueError("fast tagging: the target must be a new function, not the source");
    check_level_set_grid(nx, ny, nz, what);
    if (source.values.nx != nx || source.values.ny != ny || source.values.nz != nz || source.tags.nx != nx ||
        source.tags.ny != ny || source.tags.nz != nz || !source.tags.data)
        throw MeshError("fast tagging: the source's values and tags do not match its mesh");
    const std::size_t nodes = static_cast<std::size_t>(nx) * ny * nz;
    const std::uint8_t* st = source.tags.data;
    std::uint8_t highest = 0;
    {
        std::vector<std::uint8_t> part(static_cast<std::size_t>(nx), 0);  // one entry per slice start
        const std::size_t line = static_cast<std::size_t>(ny) * nz;
        detail::parallel_slices(nx, nodes, [&](int b, int e) {
            std::uint8_t m = 0;
            for (std::size_t t = line * b; t < line * e; ++t) m = std::max(m, st[t]);
            if (b < e) part[static_cast<std::size_t>(b)] = m;
        });
        for (std::uint8_t m : part) highest = std::max(highest, m);
    }
    if (highest > TAG_KNOWN)
        throw ValueError("fast tagging: the source is not a band distance function (it has tag " +
                         std::to_string(highest) + "); sign a distance function");
    // Target values and tags, far runs (at most one per two nodes) and the flood's stack.
    check_level_set_memory(mesh, 1 + 8 + 6, 1, what);

    detail::allocate_for_overwrite(target.values, nx, ny, nz);  // every cell is written below
    target.mesh = mesh;
    Text name(source.name);
    name.append(" signed ");
    target.name = name;
    detail::allocate_for_overwrite(target.tags, nx, ny, nz);
    target.tags.copy_from(st);

    std::uint8_t* tt = target.tags.data;
    const float* sv = source.values.data;
    float* tv = target.values.data;
    const std::ptrdiff_t rs = target.values.row_stride, ss = target.values.slice_stride, origin = target.values.origin;
    // Ghost cells hold 0; the interior is written by the final pass.
    detail::parallel_slices(nz + 6, target.values.cell_count(), [&](int b, int e) {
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
    const std::ptrdiff_t sx = static_cast<std::ptrdiff_t>(ny) * nz, sy = nz;
    const float h = std::max(std::max(mesh.dx, mesh.dy), mesh.dz);
    const float limit = 3.0f * h;

    // Far nodes next to a node the flood reached: their regions are outside.
    std::vector<std::size_t> contacts;

    if (nx >= 2 && ny >= 2 && nz >= 2) {
        // Seed: the first band node scanning down from the top corner, indices 0 excluded.
        int seed[3] = {0, 0, 0};
        bool found = false;
        for (int x = nx - 1; x >= 1 && !found; --x)
            for (int y = ny - 1; y >= 1 && !found; --y) {
                const std::uint8_t* line = st + (static_cast<std::size_t>(x) * ny + y) * nz;
                for (int z = nz - 1; z >= 1; --z)
                    if (line[z] > TAG_FAR) {
                        seed[0] = x;
                        seed[1] = y;
                        seed[2] = z;
                        found = true;
                        break;
                    }
            }
        // The flood reaches the connected set of enterable nodes around the seed whatever
        // the order of the stack, so a node is marked when pushed and pushed once.
        std::vector<TagEntry> stack;
        const std::size_t seed_t = (static_cast<std::size_t>(seed[0]) * ny + seed[1]) * nz + seed[2];
        if (st[seed_t] == TAG_FAR) contacts.push_back(seed_t);
        tt[seed_t] = TAG_OUTSIDE;
        stack.push_back(TagEntry{static_cast<std::uint16_t>(seed[0]), static_cast<std::uint16_t>(seed[1]),
                                 static_cast<std::uint16_t>(seed[2])});
        auto consider = [&](int x, int y, int z, std::size_t t) {
            std::uint8_t g = tt[t];
            if (g == TAG_KNOWN) {
                if (sv[origin + x + y * rs + z * ss] < h) return;
            } else if (g != TAG_TRIAL) {
                if (g == TAG_FAR) contacts.push_back(t);
                return;
            }
            tt[t] = TAG_OUTSIDE;
            stack.push_back(TagEntry{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                                     static_cast<std::uint16_t>(z)});
        };
        while (!stack.empty()) {
            TagEntry e = stack.back();
            stack.pop_back();
            const int x = e.x, y = e.y, z = e.z;
            const std::size_t t = (static_cast<std::size_t>(x) * ny + y) * nz + z;
            if (x < nx - 1) consider(x + 1, y, z, t + sx);
            if (x > 0) consider(x - 1, y, z, t - sx);
            if (y < ny - 1) consider(x, y + 1, z, t + sy);
            if (y > 0) consider(x, y - 1, z, t - sy);
            if (z < nz - 1) consider(x, y, z + 1, t + 1);
            if (z > 0) consider(x, y, z - 1, t - 1);
        }
    }

    FarRegions far(st, nx, ny, nz);
    for (std::size_t t : contacts) far.mark_positive(t);
    contacts = std::vector<std::size_t>();
    far.resolve();

    // Final pass, over slices of y on several threads (each writes its own cells). Tiles
    // of 16 z values per (x, y) line keep both layouts streaming: tags run along z,
    // values along x.
    detail::parallel_slices(ny, nodes, [&](int y_begin, int y_end) {
        constexpr int tile = 16;
        std::vector<std::int32_t> cursor(static_cast<std::size_t>(nx));
        for (int y = y_begin; y < y_end; ++y) {
            for (int x = 0; x < nx; ++x) cursor[x] = far.first(static_cast<std::size_t>(x) * ny + y);
            for (int kb = 0; kb < nz; kb += tile) {
                const int ke = std::min(kb + tile, nz);
                for (int x = 0; x < nx; ++x) {
                    const std::size_t line = (static_cast<std::size_t>(x) * ny + y) * nz;
                    const std::uint8_t* s = st + line;
                    std::uint8_t* t = tt + line;
                    std::int32_t cur = cursor[x];
                    for (int k = kb; k < ke; ++k) {
                        const std::ptrdiff_t vi = origin + x + y * rs + k * ss;
                        const std::uint8_t sk = s[k];
                        if (sk == TAG_FAR) {
                            while (far.run(cur).k1 < k) ++cur;
                            tv[vi] = far.positive(cur) ? limit : -limit;
                        } else if (sk == TAG_KNOWN) {
                            if (t[k] == TAG_OUTSIDE) {
                                tv[vi] = sv[vi];
                            } else {
                                tv[vi] = -sv[vi];
                                t[k] = TAG_INSIDE;
                            }
                        } else {
                            tv[vi] = t[k] == TAG_OUTSIDE ? sv[vi] : -sv[vi];
                            t[k] = TAG_TRIAL;
                        }
                    }
                    cursor[x] = cur;
                }
            }
        }
    });
}

}  // namespace lumenfold
