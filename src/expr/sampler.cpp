/*
 * Evaluates an expression over a 1D, 2D or 3D grid by compiling it once and running the program on
 * blocks of nodes. Each public overload ends in sample_any, where grid_of reduces the function to
 * coordinate tables plus strided rows, so that one sampling loop serves all three dimensions.
 * sample_grid then cuts the rows into units, and the workers draw unit numbers from an atomic
 * counter. They share the read-only program and tables, while each has its own slice of the
 * scratch buffer and writes rows that no other worker touches.
 */
#include "expr/sampler.h"

#include "expr/program.h"
#include "model/errors.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace lumenfold {

namespace {

// A grid as rows of nx nodes contiguous in memory (x fastest in every padded array):
// row r = k * ny + j starts at base + j * row_stride + k * slice_stride.
struct Rows {
    int nx, ny, nz;
    const float* cx;
    const float* cy;
    const float* cz;
    float* base;  // node (0, 0, 0)
    std::ptrdiff_t row_stride, slice_stride;
};

// sampler_threads divides the node count by this: 40000 nodes allow 2 threads, 10000 only one.
constexpr long long kMinNodesPerThread = 16384;
constexpr int kNodesPerUnit = 8192;

// Samples rows [row_begin, row_end). bx, by, bz and out must each hold kBlock floats. Between
// blocks, (r, i) is the next node to compute, and i may stand in the middle of a row.
void sample_rows(const Program& prog, const Rows& g, long long row_begin, long long row_end, float* scratch, float* bx,
                 float* by, float* bz, float* out) {
    constexpr int B = Program::kBlock;
    struct Segment {
        float* dst;
        int from, count;
    };
    // B entries are enough: each segment takes at least one node, since t < B and i < nx whenever
    // one is added.
    Segment segs[B];
    long long r = row_begin;
    int i = 0;
    while (r < row_end) {
        int j = static_cast<int>(r % g.ny), k = static_cast<int>(r / g.ny);
        float* row = g.base + j * g.row_stride + k * g.slice_stride;
        // A row goes direct while a full block is left, or from its start when it has at least
        // half a block. With nx = 300, nodes 0 to 255 run direct, and the 44 left over are
        // gathered with the first 212 of the next row, which then resumes at i = 212.
        if (g.nx - i >= B || (i == 0 && g.nx >= B / 2)) {
            // Within one row: x straight from the coordinate table, values straight into the grid.
            int n = std::min(B, g.nx - i);
            std::fill(by, by + n, g.cy[j]);
            std::fill(bz, bz + n, g.cz[k]);
            prog.run(g.cx + i, by, bz, n, row + i, scratch, true);
            i += n;
        } else {
            // Short rows: gather several into one block, then scatter the values.
            int t = 0, nseg = 0;
            while (t < B && r < row_end) {
                j = static_cast<int>(r % g.ny);
                k = static_cast<int>(r / g.ny);
                row = g.base + j * g.row_stride + k * g.slice_stride;
                // Stops at the end of the block or of the row, whichever comes first. With nx =
                // 100 a block takes 100, 100 and 56 nodes, and the next block starts at i = 56 of
                // the third row.
                int n = std::min(B - t, g.nx - i);
                std::memcpy(bx + t, g.cx + i, static_cast<std::size_t>(n) * sizeof(float));
                std::fill(by + t, by + t + n, g.cy[j]);
                std::fill(bz + t, bz + t + n, g.cz[k]);
                segs[nseg++] = Segment{row + i, t, n};
                t += n;
                i += n;
                if (i == g.nx) {
                    i = 0;
                    ++r;
                }
            }
            // The block can mix rows, so y and z are not promised uniform here. t is below B when
            // the unit's rows run out.
            prog.run(bx, by, bz, t, out, scratch);
            for (int s = 0; s < nseg; ++s)
                std::memcpy(segs[s].dst, out + segs[s].from, static_cast<std::size_t>(segs[s].count) * sizeof(float));
            continue;
        }
        if (i == g.nx) {
            i = 0;
            ++r;
        }
    }
}

// Rows in units of about 8192 nodes, handed out from a shared counter to the context's
// threads (at most one per 16384 nodes). Every node's value depends on its coordinates
// only, so the result does not depend on which thread samples which unit.
void sample_grid(const Expression& e, const Rows& g, const WorkContext& ctx) {
    // The divisions by nx here and by ny in sample_rows need counts of at least 1.
    if (g.nx < 1 || g.ny < 1 || g.nz < 1) return;
    const Program prog(e);
    const long long rows = static_cast<long long>(g.ny) * g.nz;
    const long long nodes = rows * g.nx;
    const int workers = sampler_threads(nodes, ctx.threads());
    // nx = 100 gives 81 rows per unit; a row longer than 8192 nodes is a unit by itself. The unit
    // count rounds up, so 200 such rows of 100 make units of 81, 81 and 38 rows.
    const long long rows_per_unit = std::max<long long>(1, kNodesPerUnit / g.nx);
    const long long units = (rows + rows_per_unit - 1) / rows_per_unit;

    // One worker's slice holds the program's temporaries, then bx, by, bz and out, one block each.
    const std::size_t per_worker = prog.scratch_floats() + 4 * static_cast<std::size_t>(Program::kBlock);
    std::vector<float> scratch(per_worker * static_cast<std::size_t>(workers));
    std::atomic<long long> next{0};
    std::atomic<bool> cancelled{false};
    Interrupter& interrupter = ctx.interrupter();
    auto work = [&](int w) {
        float* s = scratch.data() + per_worker * static_cast<std::size_t>(w);
        float* bx = s + prog.scratch_floats();
        float* by = bx + Program::kBlock;
        float* bz = by + Program::kBlock;
        float* out = bz + Program::kBlock;
        // Relaxed order suffices because the counter only has to give each unit number out once;
        // it publishes no other data.
        for (long long u; (u = next.fetch_add(1, std::memory_order_relaxed)) < units;) {
            long long r0 = u * rows_per_unit, r1 = std::min(rows, r0 + rows_per_unit);
            // Asked once per unit; a stop ends every worker's loop.
            if (interrupter.wasInterrupted(static_cast<int>(r0 * 100 / rows))) cancelled = true;
            // A unit already started is finished, so a stop takes effect between units.
            if (cancelled.load(std::memory_order_relaxed)) break;
            sample_rows(prog, g, r0, r1, s, bx, by, bz, out);
        }
    };
    ctx.tasks(workers, work);
    // Thrown after the tasks call rather than inside a worker, so the exception starts on the
    // calling thread.
    if (cancelled) throw Cancelled();
}

std::vector<float> coords_x(const Mesh1D& m) {
    std::vector<float> c(static_cast<std::size_t>(std::max(m.nx, 0)));
    for (int i = 0; i < m.nx; ++i) c[static_cast<std::size_t>(i)] = m.coord_x(i);
    return c;
}

}  // namespace

int sampler_threads(long long nodes, int threads) {
    if (threads <= 0) threads = available_threads();
    long long by_size = std::max<long long>(1, nodes / kMinNodesPerThread);
    return static_cast<int>(std::min<long long>(threads, by_size));
}

namespace {

// The coordinate tables and the rows of one function's grid; false when it has no node.
struct Grid {
    // rows points into these tables, so the Grid must outlive the sampling, and a copied Grid
    // would still point at the original's tables.
    std::vector<float> cx, cy, cz;
    Rows rows{};
};
// Stands in as a one-entry table for a missing axis: its count is 1, so only index 0 is read.
const float zero_coord = 0.0f;

bool grid_of(Ftn1D& f, Grid& g) {
    // Only nodes that both the mesh and the value array have are sampled.
    const int nx = std::min(f.mesh.nx, f.values.n);
    if (nx < 1) return false;
    g.cx = coords_x(f.mesh);
    g.rows = Rows{nx, 1, 1, g.cx.data(), &zero_coord, &zero_coord, &f.values.at(0), 0, 0};
    return true;
}

bool grid_of(Ftn2D& f, Grid& g) {
    const Mesh2D& m = f.mesh;
    const int nx = std::min(m.nx, f.values.nx), ny = std::min(m.ny, f.values.ny);
    if (nx < 1 || ny < 1) return false;
    g.cx.resize(static_cast<std::size_t>(nx));
    g.cy.resize(static_cast<std::size_t>(ny));
    for (int i = 0; i < nx; ++i) g.cx[static_cast<std::size_t>(i)] = m.coord_x(i);
    for (int j = 0; j < ny; ++j) g.cy[static_cast<std::size_t>(j)] = m.coord_y(j);
    // The table pointers are taken after the resizes, which could move the storage. The slice
    // stride can be 0 because k stays 0.
    g.rows = Rows{nx, ny, 1, g.cx.data(), g.cy.data(), &zero_coord, &f.values.at(0, 0), f.values.row_stride(), 0};
    return true;
}

bool grid_of(Ftn3D& f, Grid& g) {
    const Mesh3D& m = f.mesh;
    const int nx = std::min(m.nx, f.values.nx), ny = std::min(m.ny, f.values.ny), nz = std::min(m.nz, f.values.nz);
    if (nx < 1 || ny < 1 || nz < 1) return false;
    g.cx.resize(static_cast<std::size_t>(nx));
    g.cy.resize(static_cast<std::size_t>(ny));
    g.cz.resize(static_cast<std::size_t>(nz));
    for (int i = 0; i < nx; ++i) g.cx[static_cast<std::size_t>(i)] = m.coord_x(i);
    for (int j = 0; j < ny; ++j) g.cy[static_cast<std::size_t>(j)] = m.coord_y(j);
    for (int k = 0; k < nz; ++k) g.cz[static_cast<std::size_t>(k)] = m.coord_z(k);
    g.rows = Rows{nx,
                  ny,
                  nz,
                  g.cx.data(),
                  g.cy.data(),
                  g.cz.data(),
                  &f.values.at(0, 0, 0),
                  f.values.row_stride,
                  f.values.slice_stride};
    return true;
}

template <class F>
void sample_any(const Expression& e, F& f, const WorkContext& ctx) {
    // Named so that it lives until the sampling ends, also when Cancelled passes through.
    const StepScope scope(ctx, "sampling");
    Grid g;
    if (grid_of(f, g)) sample_grid(e, g.rows, ctx);
}

// A count as a context: the shared ones for 0 and 1, a pool of its own otherwise.
template <class F>
void sample_on(const Expression& e, F& f, int threads) {
    if (threads <= 0) return sample_any(e, f, default_context());
    if (threads == 1) return sample_any(e, f, serial_context());
    // The temporary context lives until the call returns, so its threads serve this one sampling.
    sample_any(e, f, WorkContext(threads));
}

}  // namespace

void sample_function(const Expression& e, Ftn1D& f, int threads) { sample_on(e, f, threads); }
void sample_function(const Expression& e, Ftn2D& f, int threads) { sample_on(e, f, threads); }
void sample_function(const Expression& e, Ftn3D& f, int threads) { sample_on(e, f, threads); }

void sample_function(const Expression& e, Ftn1D& f, const WorkContext& ctx) { sample_any(e, f, ctx); }
void sample_function(const Expression& e, Ftn2D& f, const WorkContext& ctx) { sample_any(e, f, ctx); }
void sample_function(const Expression& e, Ftn3D& f, const WorkContext& ctx) { sample_any(e, f, ctx); }

}  // namespace lumenfold
