#include "expr/sampler.h"

#include "expr/program.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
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

constexpr long long kMinNodesPerThread = 16384;
constexpr int kNodesPerUnit = 8192;

void sample_rows(const Program& prog, const Rows& g, long long row_begin, long long row_end, float* scratch,
                 float* bx, float* by, float* bz, float* out) {
    constexpr int B = Program::kBlock;
    struct Segment {
        float* dst;
        int from, count;
    };
    Segment segs[B];
    long long r = row_begin;
    int i = 0;
    while (r < row_end) {
        int j = static_cast<int>(r % g.ny), k = static_cast<int>(r / g.ny);
        float* row = g.base + j * g.row_stride + k * g.slice_stride;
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

void sample_grid(const Expression& e, const Rows& g, int threads) {
    if (g.nx < 1 || g.ny < 1 || g.nz < 1) return;
    const Program prog(e);
    const long long rows = static_cast<long long>(g.ny) * g.nz;
    const long long nodes = rows * g.nx;
    const int workers = sampler_threads(nodes, threads);
    const long long rows_per_unit = std::max<long long>(1, kNodesPerUnit / g.nx);
    const long long units = (rows + rows_per_unit - 1) / rows_per_unit;

    const std::size_t per_worker = prog.scratch_floats() + 4 * static_cast<std::size_t>(Program::kBlock);
    std::vector<float> scratch(per_worker * static_cast<std::size_t>(workers));
    std::atomic<long long> next{0};
    auto work = [&](int w) {
        float* s = scratch.data() + per_worker * static_cast<std::size_t>(w);
        float* bx = s + prog.scratch_floats();
        float* by = bx + Program::kBlock;
        float* bz = by + Program::kBlock;
        float* out = bz + Program::kBlock;
        for (long long u; (u = next.fetch_add(1, std::memory_order_relaxed)) < units;) {
            long long r0 = u * rows_per_unit, r1 = std::min(rows, r0 + rows_per_unit);
            sample_rows(prog, g, r0, r1, s, bx, by, bz, out);
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(workers > 1 ? workers - 1 : 0));
    for (int w = 1; w < workers; ++w) {
        try {
            pool.emplace_back(work, w);
        } catch (const std::system_error&) {
            break;  // the threads that did start and this one share the rest
        }
    }
    work(0);
    for (std::thread& t : pool) t.join();
}

std::vector<float> coords_x(const Mesh1D& m) {
    std::vector<float> c(static_cast<std::size_t>(std::max(m.nx, 0)));
    for (int i = 0; i < m.nx; ++i) c[static_cast<std::size_t>(i)] = m.coord_x(i);
    return c;
}

}  // namespace

int sampler_threads(long long nodes, int threads) {
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    long long by_size = std::max<long long>(1, nodes / kMinNodesPerThread);
    return static_cast<int>(std::min<long long>(threads, by_size));
}

void sample_function(const Expression& e, Ftn1D& f, int threads) {
    int nx = std::min(f.mesh.nx, f.values.n);
    if (nx < 1) return;
    std::vector<float> cx = coords_x(f.mesh);
    const float zero = 0.0f;
    Rows g{nx, 1, 1, cx.data(), &zero, &zero, &f.values.at(0), 0, 0};
    sample_grid(e, g, threads);
}

void sample_function(const Expression& e, Ftn2D& f, int threads) {
    const Mesh2D& m = f.mesh;
    int nx = std::min(m.nx, f.values.nx), ny = std::min(m.ny, f.values.ny);
    if (nx < 1 || ny < 1) return;
    std::vector<float> cx(static_cast<std::size_t>(nx)), cy(static_cast<std::size_t>(ny));
    for (int i = 0; i < nx; ++i) cx[static_cast<std::size_t>(i)] = m.coord_x(i);
    for (int j = 0; j < ny; ++j) cy[static_cast<std::size_t>(j)] = m.coord_y(j);
    const float zero = 0.0f;
    Rows g{nx, ny, 1, cx.data(), cy.data(), &zero, &f.values.at(0, 0), f.values.row_stride(), 0};
    sample_grid(e, g, threads);
}

void sample_function(const Expression& e, Ftn3D& f, int threads) {
    const Mesh3D& m = f.mesh;
    int nx = std::min(m.nx, f.values.nx), ny = std::min(m.ny, f.values.ny), nz = std::min(m.nz, f.values.nz);
    if (nx < 1 || ny < 1 || nz < 1) return;
    std::vector<float> cx(static_cast<std::size_t>(nx)), cy(static_cast<std::size_t>(ny)), cz(static_cast<std::size_t>(nz));
    for (int i = 0; i < nx; ++i) cx[static_cast<std::size_t>(i)] = m.coord_x(i);
    for (int j = 0; j < ny; ++j) cy[static_cast<std::size_t>(j)] = m.coord_y(j);
    for (int k = 0; k < nz; ++k) cz[static_cast<std::size_t>(k)] = m.coord_z(k);
    Rows g{nx, ny, nz, cx.data(), cy.data(), cz.data(), &f.values.at(0, 0, 0), f.values.row_stride, f.values.slice_stride};
    sample_grid(e, g, threads);
}

}  // namespace lumenfold
