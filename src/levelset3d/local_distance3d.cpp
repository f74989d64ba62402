#include "levelset3d/local_distance3d.h"

#include "levelset3d/grid_limits.h"
#include "model/errors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumenfold {

namespace {
constexpr std::uint32_t word_far = 0, word_trial = 1, word_known = 2;
constexpr std::uint32_t no_point = 0x3FFFFFFFu;
inline std::uint32_t tag_of(std::uint32_t w) { return w >> 30; }
// The low 30 bits hold 1 + the point (0: none, so that a zero word is a far node without
// one); no_point stands for none outside the words.
inline std::uint32_t point_of(std::uint32_t w) { return ((w & no_point) - 1) & no_point; }
inline std::uint32_t make_word(std::uint32_t tag, std::uint32_t point) { return tag << 30 | ((point + 1) & no_point); }
// While the initial front is gathered, its far nodes carry this word (no other word has
// the fourth tag), so each joins once; they are far again before the first update.
constexpr std::uint32_t word_gathered = 3u << 30;

// Sorts 64-bit keys stably by their bits from..to - 1 (those above are 0), least
// significant digit first, 11 bits a pass; `spare` is scratch.
void radix_sort(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& spare, int from, int to) {
    constexpr int digit_bits = 11;
    constexpr std::uint64_t digit = (1u << digit_bits) - 1;
    spare.resize(keys.size());
    for (int shift = from; shift < to; shift += digit_bits) {
        std::size_t count[(1u << digit_bits) + 1] = {};
        for (const std::uint64_t v : keys) ++count[((v >> shift) & digit) + 1];
        for (std::size_t d = 1; d <= digit; ++d) count[d] += count[d - 1];
        for (const std::uint64_t v : keys) spare[count[(v >> shift) & digit]++] = v;
        keys.swap(spare);
    }
}

// Exchanges two padded arrays' cells and shapes; each keeps its boundary kind.
void swap_cells(PaddedArray3D& a, PaddedArray3D& b) {
    std::swap(a.nx, b.nx);
    std::swap(a.ny, b.ny);
    std::swap(a.nz, b.nz);
    std::swap(a.data, b.data);
    std::swap(a.slice_stride, b.slice_stride);
    std::swap(a.row_stride, b.row_stride);
    std::swap(a.origin, b.origin);
}
}  // namespace

void compute_local_distance(const Vec3Array& points, const Mesh3D& mesh, Ftn3DLocal& target, const WorkContext& ctx) {
    LocalDistance3D work;
    work.compute(points, mesh, target, ctx);
}

// The band march's rule: the front is the far interior neighbours of the seeds (nodes on
// the grid's outer layer never join it), an update takes the nearest point of the 3 x 3 x 3
// block's smallest value, and the march stops at the first popped key beyond the band.
template <class Heap>
struct LocalDistance3D::Rule {
    // Copies of the working object's fields, so that no store into the cells can be taken
    // for a change of them.
    explicit Rule(LocalDistance3D& work)
        : nx(work.mesh_.nx),
          ny(work.mesh_.ny),
          nz(work.mesh_.nz),
          rs(work.rs_),
          ss(work.ss_),
          origin(work.origin_),
          wrs(work.wrs_),
          wss(work.wss_),
          cells_end(ss * (nz + 6)),
          words_end(static_cast<std::ptrdiff_t>(work.words_.size())),
          band(work.band_width_),
          pk(work.packing_),
          order(work.mesh_.nx, work.mesh_.ny, work.mesh_.nz),
          V(work.values_),
          W(work.words_.data()),
          T(work.tags_),
          points(work.points_.data()),
          cx(work.cx_),
          cy(work.cy_),
          cz(work.cz_) {}
    const int nx, ny, nz;
    const std::ptrdiff_t rs, ss, origin, wrs, wss, cells_end, words_end;
    const float band;
    const NodePacking pk;
    const NodeOrder order;
    float* const V;         // values, padded
    Word* const W;          // words, interior only
    std::uint8_t* const T;  // the result's tags, node order
    const Vec3* const points;
    const float* const cx;
    const float* const cy;
    const float* const cz;

    // The initial front: every far interior face neighbour of a seed (`seeds`: their node
    // order keys, in any order), updated once each in node order. It is gathered from the
    // seeds' neighbours into a list the size of the front and sorted, so nothing scans
    // the whole grid.
    void initial_front(const std::vector<std::uint64_t>& seeds, Heap& heap) const {
        if (nx < 3 || ny < 3 || nz < 3) return;
        std::vector<std::uint64_t> front, spare;
        front.reserve(seeds.size() + seeds.size() / 2);
        for (const std::uint64_t key : seeds) {
            int x, y, z;
            order.unpack(key, x, y, z);
            auto gather = [&](int mx, int my, int mz) {
                if (mx < 1 || mx > nx - 2 || my < 1 || my > ny - 2 || mz < 1 || mz > nz - 2) return;
                Word& w = W[mx + my * wrs + mz * wss];
                if (tag_of(w) != word_far) return;
                w = word_gathered;
                front.push_back(order.pack(mx, my, mz));
            };
            for_face_neighbours(x, y, z, gather);
        }
        radix_sort(front, spare, 0, order.bits);
        std::vector<std::uint64_t>().swap(spare);
        for (const std::uint64_t key : front) {
            int x, y, z;
            order.unpack(key, x, y, z);
            W[x + y * wrs + z * wss] = 0;  // far, with no point, as before
        }
        heap.reserve(front.size());
        for (const std::uint64_t key : front) {
            int x, y, z;
            order.unpack(key, x, y, z);
            update(heap, x, y, z);
        }
    }
    template <class Entry>
    bool beyond(const Entry& e) const {
        if (!(e.key > band)) return false;
        *stopped_at = static_cast<std::uint64_t>(e.node);  // it stays a trial node
        return true;
    }
    std::uint64_t* stopped_at = nullptr;
    // The pops jump along the whole front, so the block around the next node is fetched
    // while the current one is processed; this changes no result.
    template <class Entry>
    void prefetch(const Entry& next_entry) const {
        int x, y, z;
        pk.unpack(next_entry.node, x, y, z);
        const std::ptrdiff_t next = origin + x + y * rs + z * ss, wnext = x + y * wrs + z * wss;
        // The blocks of its six neighbours: the 5 x 5 rows (dy, dz) around it but the four
        // corners, x - 2 ... x + 2 in the nine middle rows, x - 1 ... x + 1 in the others;
        // values and words alike.
        for (int dz = -2; dz <= 2; ++dz)
            for (int dy = -2; dy <= 2; ++dy) {
                const bool middle = dy >= -1 && dy <= 1 && dz >= -1 && dz <= 1;
                if (!middle && (dy == -2 || dy == 2) && (dz == -2 || dz == 2)) continue;
                const std::ptrdiff_t row = next + dy * rs + dz * ss, wrow = wnext + dy * wrs + dz * wss;
                if (row - 2 >= 0 && row + 2 < cells_end) {
                    if (middle) {
                        __builtin_prefetch(V + row - 2);
                        __builtin_prefetch(V + row + 2);
                    } else {
                        __builtin_prefetch(V + row);
                    }
                }
                if (wrow - 2 >= 0 && wrow + 2 < words_end) {
                    if (middle) {
                        __builtin_prefetch(W + wrow - 2);
                        __builtin_prefetch(W + wrow + 2);
                    } else {
                        __builtin_prefetch(W + wrow);
                    }
                }
            }
        const std::uint32_t m = point_of(W[wnext]);
        if (m != no_point) __builtin_prefetch(points + m);
    }
    template <class Entry>
    void accept(const Entry& e, Heap& heap) const {
        int x, y, z;
        pk.unpack(e.node, x, y, z);
        const std::ptrdiff_t wi = x + y * wrs + z * wss;
        // The points the six updates will most likely read are those of the block around
        // the node, whose words are at hand by now: fetched together rather than one
        // update after the other.
        if (x >= 1 && x <= nx - 2 && y >= 1 && y <= ny - 2 && z >= 1 && z <= nz - 2)
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const Word w = W[wi + dx + dy * wrs + dz * wss];
                        if (w & no_point) __builtin_prefetch(points + point_of(w));
                    }
        if (x > 0 && tag_of(W[wi - 1]) != word_known) update(heap, x - 1, y, z);
        if (x < nx - 1 && tag_of(W[wi + 1]) != word_known) update(heap, x + 1, y, z);
        if (y > 0 && tag_of(W[wi - wrs]) != word_known) update(heap, x, y - 1, z);
        if (y < ny - 1 && tag_of(W[wi + wrs]) != word_known) update(heap, x, y + 1, z);
        if (z > 0 && tag_of(W[wi - wss]) != word_known) update(heap, x, y, z - 1);
        if (z < nz - 1 && tag_of(W[wi + wss]) != word_known) update(heap, x, y, z + 1);
        W[wi] = make_word(word_known, point_of(W[wi]));
        T[(static_cast<std::size_t>(x) * ny + y) * nz + z] = TAG_KNOWN;
    }

    // The nearest point of the smallest value in the 3 x 3 x 3 block (the node itself
    // included, nodes outside the grid excluded) becomes the node's point. The first
    // candidate is (x-1, y, z), so it wins every tie it takes part in; without it the
    // first node of the scan starts.
    void update(Heap& heap, int x, int y, int z) const {
        const std::ptrdiff_t pi = origin + x + y * rs + z * ss, wi = x + y * wrs + z * wss;
        const Word own_word = W[wi];
        const std::uint32_t own = tag_of(own_word);
        if (own == word_known) return;

        std::ptrdiff_t best;  // the word of the chosen node
        if (x >= 1 && x <= nx - 2 && y >= 1 && y <= ny - 2 && z >= 1 && z <= nz - 2) {
            // Values are never NaN (finite points and mesh), so "start at (x-1, y, z),
            // replace on strictly smaller" picks (x-1, y, z) when it holds the block's
            // minimum and otherwise the minimum's first occurrence in scan order (x
            // outermost, z innermost). The minimum is exact whatever order the
            // comparisons take, so it is found row by row: each (y, z) row of the block
            // is three neighbouring values in x.
            const float* base = V + pi - 1 - rs - ss;  // (x-1, y-1, z-1)
            std::uint32_t hits;                        // bit 3 * (dy * 3 + dz) + dx: the value is the minimum
#if defined(__SSE2__)
            __m128 r[9];
            for (int dy = 0; dy < 3; ++dy)
                for (int dz = 0; dz < 3; ++dz) r[dy * 3 + dz] = _mm_loadu_ps(base + dy * rs + dz * ss);
            __m128 m = _mm_min_ps(_mm_min_ps(_mm_min_ps(r[0], r[1]), _mm_min_ps(r[2], r[3])),
                                  _mm_min_ps(_mm_min_ps(r[4], r[5]), _mm_min_ps(_mm_min_ps(r[6], r[7]), r[8])));
            m = _mm_shuffle_ps(m, m, _MM_SHUFFLE(0, 2, 1, 0));  // the fourth lane (x + 2) is not in the block
            m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
            m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
            hits = 0;
            for (int q = 0; q < 9; ++q)
                hits |= (static_cast<std::uint32_t>(_mm_movemask_ps(_mm_cmpeq_ps(r[q], m))) & 7u) << (3 * q);
#else
            float v[27];
            for (int q = 0; q < 9; ++q)
                for (int dx = 0; dx < 3; ++dx) v[3 * q + dx] = base[dx + (q / 3) * rs + (q % 3) * ss];
            float lo = v[0];
            for (int q = 1; q < 27; ++q) lo = std::min(lo, v[q]);
            hits = 0;
            for (int q = 0; q < 27; ++q) hits |= static_cast<std::uint32_t>(v[q] == lo) << q;
#endif
            // The first hit in scan order: the lowest x plane that has one, then its lowest row.
            constexpr std::uint32_t plane = 01111111111u;  // bits 3q: dx 0 of every row q
            int dx = 0, q = 4;                             // (x-1, y, z) first
            if (!(hits & (1u << 12))) {
                std::uint32_t h = hits & plane;
                if (!h) {
                    dx = 1;
                    h = (hits >> 1) & plane;
                    if (!h) {
                        dx = 2;
                        h = (hits >> 2) & plane;
                    }
                }
                q = __builtin_ctz(h) / 3;
            }
            best = wi - 1 - wrs - wss + dx + (q / 3) * wrs + (q % 3) * wss;
        } else {
            const int x0 = x > 0 ? x - 1 : x, x1 = x < nx - 1 ? x + 1 : x;
            const int y0 = y > 0 ? y - 1 : y, y1 = y < ny - 1 ? y + 1 : y;
            const int z0 = z > 0 ? z - 1 : z, z1 = z < nz - 1 ? z + 1 : z;
            best = x > 0 ? wi - 1 : x0 + y0 * wrs + z0 * wss;
            float bv = x > 0 ? V[pi - 1] : V[origin + x0 + y0 * rs + z0 * ss];
            for (int xi = x0; xi <= x1; ++xi)
                for (int yi = y0; yi <= y1; ++yi)
                    for (int zi = z0; zi <= z1; ++zi) {
                        const float q = V[origin + xi + yi * rs + zi * ss];
                        if (q < bv) {
                            bv = q;
                            best = xi + yi * wrs + zi * wss;
                        }
                    }
        }
        const std::uint32_t m = point_of(W[best]);
        if (m == no_point) return;
        // A trial node's value is its distance to the point its word holds, computed just
        // so: the same point again would store the very same value and word.
        if (own == word_trial && point_of(own_word) == m) return;

        const Vec3 p = points[m];
        float ddx = cx[x] - p.x, ddy = cy[y] - p.y, ddz = cz[z] - p.z;
        const float d = std::sqrt(ddx * ddx + ddy * ddy + ddz * ddz);
        V[pi] = d;
        W[wi] = make_word(word_trial, m);
        using Node = decltype(heap.top().node);
        if (own == word_far) heap.push({d, pk.pack<Node>(x, y, z)});
    }
};

void LocalDistance3D::compute(const Vec3Array& points, const Mesh3D& mesh, Ftn3DLocal& target, const WorkContext& ctx) {
    const char* what = "the 3D distance function";
    const StepScope step(ctx, what);
    check_level_set_mesh(mesh, what);
    if (points.count > static_cast<int>(no_point) - 1)
        throw ResourceError(std::string(what) + ": too many points (" + std::to_string(points.count) + ")");
    // A non-finite coordinate would seed band nodes that carry no distance.
    for (int q = 0; q < points.count; ++q) {
        const Vec3 p = points.data[q];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            throw ValueError(std::string(what) + ": point " + std::to_string(q) +
                             " has a coordinate that is not a finite number");
    }
    // The words (one padded array's worth), the result's values and tags.
    check_level_set_memory(mesh, 1, 2, what);

    const int nx = mesh.nx, ny = mesh.ny, nz = mesh.nz;
    mesh_ = mesh;
    rs_ = nx + 6;
    ss_ = static_cast<std::ptrdiff_t>(nx + 6) * (ny + 6);
    origin_ = 3 * ss_ + 3 * rs_ + 3;
    const std::size_t cell_count = static_cast<std::size_t>(ss_) * (nz + 6);
    // The values: the march works in the result's array (handed to the target only when it
    // is done), unreached on the interior and the first ghost layer, 0 beyond, in one
    // streaming pass. The words start as zero pages: far, no point.
    PaddedArray3D values;
    detail::allocate_for_overwrite(values, nx, ny, nz);
    values_ = values.data;
    ctx.slices(nz + 6, cell_count, [&](int b, int e) {
        for (int k = b - 3; k < e - 3; ++k)
            for (int j = -3; j < ny + 3; ++j) {
                float* row = values_ + origin_ + j * rs_ + k * ss_;
                if (k >= -1 && k <= nz && j >= -1 && j <= ny) {
                    std::fill(row - 3, row - 1, 0.0f);
                    std::fill(row - 1, row + nx + 1, local_distance_unreached);
                    std::fill(row + nx + 1, row + nx + 3, 0.0f);
                } else {
                    std::fill(row - 3, row + nx + 3, 0.0f);
                }
            }
    });
    wrs_ = nx;
    wss_ = static_cast<std::ptrdiff_t>(nx) * ny;
    words_.reset(static_cast<std::size_t>(nx) * ny * nz);
    coords_.resize(static_cast<std::size_t>(nx) + ny + nz);
    for (int i = 0; i < nx; ++i) coords_[i] = mesh.coord_x(i);
    for (int j = 0; j < ny; ++j) coords_[nx + j] = mesh.coord_y(j);
    for (int k = 0; k < nz; ++k) coords_[nx + ny + k] = mesh.coord_z(k);
    cx_ = coords_.data();
    cy_ = cx_ + nx;
    cz_ = cy_ + ny;
    band_width_ = 3.0f * std::max(std::max(mesh.dx, mesh.dy), mesh.dz);

    // The points sorted by cell so that seeding walks the grid in memory order. The
    // outcome does not depend on the order: a node ends with the smallest distance and,
    // among equal distances, the earliest point, exactly as seeding in point order with
    // "strictly smaller replaces" gives.
    const int n = points.count;
    auto clamp_index = [](int v, int count) { return v < -1 ? -1 : (v > count ? count : v); };
    {
        // Each point as its cell's key above its index (fewer than 2^30 points): sorted
        // stably by the key alone, the points in each cell keep their order.
        constexpr int index_bits = 30;
        std::vector<std::uint64_t> keyed(static_cast<std::size_t>(n)), other;
        std::uint64_t largest = 0;
        for (int q = 0; q < n; ++q) {
            const Vec3 p = points.data[q];
            const std::uint64_t a = static_cast<std::uint64_t>(clamp_index(mesh.index_x(p.x), nx) + 1);
            const std::uint64_t b = static_cast<std::uint64_t>(clamp_index(mesh.index_y(p.y), ny) + 1);
            const std::uint64_t c = static_cast<std::uint64_t>(clamp_index(mesh.index_z(p.z), nz) + 1);
            const std::uint64_t key = (c * static_cast<std::uint64_t>(ny + 2) + b) * static_cast<std::uint64_t>(nx + 2) + a;
            largest = std::max(largest, key);
            keyed[q] = key << index_bits | static_cast<std::uint64_t>(q);
        }
        radix_sort(keyed, other, index_bits, index_bits + static_cast<int>(std::bit_width(largest)));
        points_.resize(static_cast<std::size_t>(n));
        order_.resize(static_cast<std::size_t>(n));
        for (int s = 0; s < n; ++s) {
            order_[s] = static_cast<std::int32_t>(keyed[s] & ((std::uint64_t{1} << index_bits) - 1));
            points_[s] = points.data[order_[s]];
        }
    }

    // The tags: far everywhere in one streaming store; the seeding and the march then
    // write those of the nodes they make known, and the trial ones are written from the
    // heap when the march is done, so no pass over the whole grid reads the words back.
    // They go to the target only when the march is done.
    ByteArray3D tags;
    detail::allocate_for_overwrite(tags, nx, ny, nz);
    tags_ = tags.data;
    ctx.slices(nx, static_cast<std::size_t>(nx) * ny * nz, [&](int b, int e) {
        const std::size_t plane = static_cast<std::size_t>(ny) * nz;
        std::memset(tags_ + b * plane, TAG_FAR, (e - b) * plane);
    });

    // Seeding: exact distances at the corners of each point's cell; on a tie the earlier
    // point keeps the node. Corners outside the grid are skipped. A node ends with the
    // smallest distance and, among equal ones, the earliest point, whatever the order the
    // points come in, so slabs of cells far enough apart may be seeded at once.
    float* V = values_;
    Word* W = words_.data();
    // A node's word as a seed: the first time a point reaches it, it becomes known with no
    // point yet and joins the seeds.
    const NodeOrder order(nx, ny, nz);
    auto seeded_word = [&](int x, int y, int z, std::vector<std::uint64_t>& seeds) -> Word& {
        Word& word = W[x + y * wrs_ + z * wss_];
        if (tag_of(word) != word_known) {
            word = make_word(word_known, no_point);
            const std::size_t key = (static_cast<std::size_t>(x) * ny + y) * nz + z;
            seeds.push_back(order.pack(x, y, z));
            tags_[key] = TAG_KNOWN;
        }
        return word;
    };
    // One point at a time, the rule as it reads (cells with corners off the grid).
    auto seed_point = [&](int s, int a, int b, int c, std::vector<std::uint64_t>& seeds) {
        const Vec3 p = points_[s];
        const std::int32_t original = order_[s];
        for (int x = a; x <= a + 1; ++x) {
            if (x < 0 || x >= nx) continue;
            for (int y = b; y <= b + 1; ++y) {
                if (y < 0 || y >= ny) continue;
                for (int z = c; z <= c + 1; ++z) {
                    if (z < 0 || z >= nz) continue;
                    float& value = V[origin_ + x + y * rs_ + z * ss_];
                    Word& word = seeded_word(x, y, z, seeds);
                    float ddx = cx_[x] - p.x, ddy = cy_[y] - p.y, ddz = cz_[z] - p.z;
                    float d = std::sqrt(ddx * ddx + ddy * ddy + ddz * ddz);
                    const std::uint32_t held = point_of(word);
                    if (d < value || (d == value && held != no_point && original < order_[held])) {
                        value = d;
                        word = make_word(word_known, static_cast<std::uint32_t>(s));
                    }
                }
            }
        }
    };
    // The sorted points come in runs that share a cell. A run inside the grid is seeded
    // corner by corner in registers: each of the eight corners holds its smallest distance
    // and the earliest point among equal ones, taken over the run's points in order with
    // the very same comparisons, and is read and written once per run instead of once per
    // point. The eight distances of a point are computed side by side, each exactly as
    // (ddx * ddx + ddy * ddy) + ddz * ddz and a correctly rounded square root.
    auto seed = [&](int first, int last, std::vector<std::uint64_t>& seeds) {
        int s = first;
        int a = 0, b = 0, c = 0;
        if (s < last) {
            const Vec3 p = points_[s];
            a = mesh.index_x(p.x), b = mesh.index_y(p.y), c = mesh.index_z(p.z);
        }
        while (s < last) {
            // The run [s, e) and the cell of point e.
            int e = s + 1, na = 0, nb = 0, nc = 0;
            for (; e < last; ++e) {
                const Vec3 q = points_[e];
                na = mesh.index_x(q.x), nb = mesh.index_y(q.y), nc = mesh.index_z(q.z);
                if (na != a || nb != b || nc != c) break;
            }
#if defined(__SSE2__)
            if (a >= 0 && a + 1 < nx && b >= 0 && b + 1 < ny && c >= 0 && c + 1 < nz) {
                // Corner q = 4 dx + 2 dy + dz (x outermost, z innermost).
                float best[8];
                std::int32_t held[8], earliest[8];  // the point (sorted), its original index
                for (int q = 0; q < 8; ++q) {
                    const int x = a + (q >> 2), y = b + ((q >> 1) & 1), z = c + (q & 1);
                    Word& word = seeded_word(x, y, z, seeds);
                    best[q] = V[origin_ + x + y * rs_ + z * ss_];
                    const std::uint32_t h = point_of(word);
                    held[q] = h == no_point ? -1 : static_cast<std::int32_t>(h);
                    // With no point held an equal distance never takes the node.
                    earliest[q] = h == no_point ? std::numeric_limits<std::int32_t>::min() : order_[h];
                }
                __m128 d_lo = _mm_loadu_ps(best), d_hi = _mm_loadu_ps(best + 4);
                __m128i h_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(held));
                __m128i h_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(held + 4));
                __m128i o_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(earliest));
                __m128i o_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(earliest + 4));
                const __m128 x_lo = _mm_set1_ps(cx_[a]), x_hi = _mm_set1_ps(cx_[a + 1]);
                const __m128 ys = _mm_setr_ps(cy_[b], cy_[b], cy_[b + 1], cy_[b + 1]);
                const __m128 zs = _mm_setr_ps(cz_[c], cz_[c + 1], cz_[c], cz_[c + 1]);
                auto take = [](__m128 m, __m128 yes, __m128 no) { return _mm_or_ps(_mm_and_ps(m, yes), _mm_andnot_ps(m, no)); };
                auto take_i = [](__m128i m, __m128i yes, __m128i no) {
                    return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no));
                };
                for (int t = s; t < e; ++t) {
                    const Vec3 p = points_[t];
                    const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z);
                    const __m128 ddy = _mm_sub_ps(ys, py), ddz = _mm_sub_ps(zs, pz);
                    const __m128 yz2 = _mm_mul_ps(ddy, ddy), z2 = _mm_mul_ps(ddz, ddz);
                    const __m128 ddx_lo = _mm_sub_ps(x_lo, px), ddx_hi = _mm_sub_ps(x_hi, px);
                    const __m128 dist_lo = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(ddx_lo, ddx_lo), yz2), z2));
                    const __m128 dist_hi = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(ddx_hi, ddx_hi), yz2), z2));
                    const __m128i original = _mm_set1_epi32(order_[t]), sorted = _mm_set1_epi32(t);
                    const __m128 m_lo = _mm_or_ps(_mm_cmplt_ps(dist_lo, d_lo),
                                                  _mm_and_ps(_mm_cmpeq_ps(dist_lo, d_lo),
                                                             _mm_castsi128_ps(_mm_cmplt_epi32(original, o_lo))));
                    const __m128 m_hi = _mm_or_ps(_mm_cmplt_ps(dist_hi, d_hi),
                                                  _mm_and_ps(_mm_cmpeq_ps(dist_hi, d_hi),
                                                             _mm_castsi128_ps(_mm_cmplt_epi32(original, o_hi))));
                    d_lo = take(m_lo, dist_lo, d_lo);
                    d_hi = take(m_hi, dist_hi, d_hi);
                    o_lo = take_i(_mm_castps_si128(m_lo), original, o_lo);
                    o_hi = take_i(_mm_castps_si128(m_hi), original, o_hi);
                    h_lo = take_i(_mm_castps_si128(m_lo), sorted, h_lo);
                    h_hi = take_i(_mm_castps_si128(m_hi), sorted, h_hi);
                }
                _mm_storeu_ps(best, d_lo);
                _mm_storeu_ps(best + 4, d_hi);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(held), h_lo);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(held + 4), h_hi);
                for (int q = 0; q < 8; ++q) {
                    const int x = a + (q >> 2), y = b + ((q >> 1) & 1), z = c + (q & 1);
                    V[origin_ + x + y * rs_ + z * ss_] = best[q];
                    W[x + y * wrs_ + z * wss_] =
                        make_word(word_known, held[q] < 0 ? no_point : static_cast<std::uint32_t>(held[q]));
                }
            } else
#endif
            {
                for (int t = s; t < e; ++t) seed_point(t, a, b, c, seeds);
            }
            s = e;
            a = na, b = nb, c = nc;
        }
    };
    seeds_.clear();
    // Slab k holds the points whose (clamped) cell layer lies in [lo(k), lo(k + 1)), so it
    // writes node layers lo(k) ... lo(k + 1) only: with every slab at least one layer
    // thick, the even slabs touch no common node, nor do the odd ones.
    const int slabs = ctx.threads() > 1 && n >= 16384 ? std::min(4 * ctx.threads(), (nz + 2) / 2) : 1;
    if (slabs < 4) {
        seed(0, n, seeds_);
    } else {
        auto lo = [&](int k) { return -1 + static_cast<int>(static_cast<long long>(nz + 2) * k / slabs); };
        std::vector<int> first(static_cast<std::size_t>(slabs) + 1);
        for (int k = 0; k <= slabs; ++k) {
            int a = 0, b = n;  // the first sorted point whose layer is lo(k) or above
            while (a < b) {
                const int m = a + (b - a) / 2;
                if (clamp_index(mesh.index_z(points_[m].z), nz) < lo(k)) a = m + 1;
                else b = m;
            }
            first[k] = k == slabs ? n : a;
        }
        std::vector<std::vector<std::uint64_t>> found(static_cast<std::size_t>(slabs));
        for (int phase = 0; phase < 2; ++phase)
            ctx.tasks((slabs - phase + 1) / 2, [&](int t) {
                const int k = 2 * t + phase;
                seed(first[k], first[k + 1], found[k]);
            });
        for (auto& f : found) seeds_.insert(seeds_.end(), f.begin(), f.end());
    }

    const NodePacking packing(nx, ny, nz);
    packing_ = packing;
    // The keys are distances between finite points, never NaN, so the pops may sink from a
    // leaf: the very same heap, without a mispredicted branch at every level.
    auto march = [&](auto& heap) {
        Rule<std::remove_reference_t<decltype(heap)>> rule(*this);
        constexpr std::uint64_t none = ~std::uint64_t{0};
        std::uint64_t stopped = none;
        rule.stopped_at = &stopped;
        rule.initial_front(seeds_, heap);
        seeds_ = std::vector<std::uint64_t>();
        march_from_front(rule, heap, static_cast<std::size_t>(nx) * ny * nz, ctx);
        // The trial nodes: the one popped beyond the band and those still queued (every
        // other queued node was accepted).
        auto trial = [&](std::uint64_t node) {
            int x, y, z;
            packing.unpack(node, x, y, z);
            tags_[(static_cast<std::size_t>(x) * ny + y) * nz + z] = TAG_TRIAL;
        };
        if (stopped != none) trial(stopped);
        for (std::size_t q = 0; q < static_cast<std::size_t>(heap.length()); ++q) trial(heap.entry(q).node);
    };
    if (packing.wide) {
        MarchHeap<PackedHeapEntry<std::uint64_t>, LineStorage, SinkFromLeaf> heap;
        march(heap);
    } else {
        MarchHeap<PackedHeapEntry<std::uint32_t>, LineStorage, SinkFromLeaf> heap;
        march(heap);
    }

    // The result.
    target.mesh = mesh;
    swap_cells(target.values, values);
    values.release();
    values_ = nullptr;
    std::swap(target.tags.nx, tags.nx);
    std::swap(target.tags.ny, tags.ny);
    std::swap(target.tags.nz, tags.nz);
    std::swap(target.tags.data, tags.data);
    tags.release();
    tags_ = nullptr;

    words_.release();
    points_ = std::vector<Vec3>();
    order_ = std::vector<std::int32_t>();
    seeds_ = std::vector<std::uint64_t>();
}

}  // namespace lumenfold
