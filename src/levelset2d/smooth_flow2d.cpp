#include "levelset2d/smooth_flow2d.h"

#include "levelset2d/grid_checks.h"
#include "model/errors.h"
#include "model/ghost_fill.h"
#include "model/stable_step.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace lumenfold {

namespace {

int sign_of(float v) { return (v > 0) - (v < 0); }

// The band of a press (see the header): per row j, the runs [i0, i1) of band nodes, and a
// flag per node (x fastest) for the rim.
struct Band2D {
    struct Run {
        int i0, i1;
    };
    std::vector<Run> runs;
    std::vector<std::size_t> row_begin;  // runs of row j: [row_begin[j], row_begin[j + 1])
    std::vector<std::uint8_t> rim;
    std::size_t nodes = 0;
    int margin = 0;  // the half-width used
};

// The band for a press (see the header): the nodes within margin + ceil(2 sqrt(D dt) / h)
// nodes of a marked one, D the largest distance on a marked node; every node when none is
// marked or D is not finite.
void find_band(const PaddedArray2D& phi, const PaddedArray2D& distance, float dt, float h, int margin, Band2D& band) {
    const int nx = phi.nx, ny = phi.ny;
    const std::size_t count = static_cast<std::size_t>(nx) * ny;
    auto node = [nx](int i, int j) { return static_cast<std::size_t>(j) * nx + i; };
    // Nodes at an end of an edge whose two nodes differ in sign.
    std::vector<std::uint8_t> marked(count, 0);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int s = sign_of(phi.at(i, j));
            if (i + 1 < nx && s != sign_of(phi.at(i + 1, j))) marked[node(i, j)] = marked[node(i + 1, j)] = 1;
            if (j + 1 < ny && s != sign_of(phi.at(i, j + 1))) marked[node(i, j)] = marked[node(i, j + 1)] = 1;
        }
    bool any = false;
    double deepest = 0;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            if (marked[node(i, j)]) {
                any = true;
                const double d = distance.at(i, j);
                deepest = std::isfinite(d) ? std::max(deepest, d) : HUGE_VAL;
            }
    const double spread = 2.0 * std::sqrt(deepest * double(dt)) / double(h);
    const int whole = std::max(nx, ny);
    const int r = !any || !(spread < whole) ? whole : std::min(whole, margin + static_cast<int>(std::ceil(spread)));
    band.margin = r;
    // Within r nodes of a marked one: a running window along x, then along y.
    if (r == whole) std::fill(marked.begin(), marked.end(), std::uint8_t{1});
    std::vector<std::uint8_t> along_x(count, 0), in(count, 0);
    for (int j = 0; j < ny; ++j) {
        int seen = 0;  // marked nodes in [i - r, i + r]
        for (int i = 0; i < std::min(r, nx); ++i) seen += marked[node(i, j)];
        for (int i = 0; i < nx; ++i) {
            if (i + r < nx) seen += marked[node(i + r, j)];
            if (i - r - 1 >= 0) seen -= marked[node(i - r - 1, j)];
            along_x[node(i, j)] = seen > 0;
        }
    }
    for (int i = 0; i < nx; ++i) {
        int seen = 0;
        for (int j = 0; j < std::min(r, ny); ++j) seen += along_x[node(i, j)];
        for (int j = 0; j < ny; ++j) {
            if (j + r < ny) seen += along_x[node(i, j + r)];
            if (j - r - 1 >= 0) seen -= along_x[node(i, j - r - 1)];
            in[node(i, j)] = seen > 0;
        }
    }
    band.runs.clear();
    band.row_begin.assign(static_cast<std::size_t>(ny) + 1, 0);
    band.rim.assign(count, 0);
    band.nodes = 0;
    for (int j = 0; j < ny; ++j) {
        band.row_begin[static_cast<std::size_t>(j)] = band.runs.size();
        for (int i = 0; i < nx;) {
            if (!in[node(i, j)]) {
                ++i;
                continue;
            }
            const int i0 = i;
            while (i < nx && in[node(i, j)]) ++i;
            band.runs.push_back({i0, i});
            band.nodes += static_cast<std::size_t>(i - i0);
        }
        for (const Band2D::Run* run = band.runs.data() + band.row_begin[static_cast<std::size_t>(j)];
             run != band.runs.data() + band.runs.size(); ++run)
            for (int i = run->i0; i < run->i1; ++i) {
                bool rim = false;
                for (int b = std::max(j - 1, 0); b <= std::min(j + 1, ny - 1) && !rim; ++b)
                    for (int a = std::max(i - 1, 0); a <= std::min(i + 1, nx - 1) && !rim; ++a)
                        rim = !in[node(a, b)];
                band.rim[node(i, j)] = rim;
            }
    }
    band.row_begin[static_cast<std::size_t>(ny)] = band.runs.size();
}

}  // namespace

int smooth_evolve(Ftn2D& level, const Vf2D& velocity, const Ftn2D& distance, const SmoothFlow2DOptions& o,
                  const WorkContext& ctx) {
    const char* what = "smooth flow";
    const StepScope scope(ctx, what);
    levelset2d_detail::check_function(level, what);
    levelset2d_detail::check_function(distance, what);
    const Mesh2D& m = level.mesh;
    const int nx = m.nx, ny = m.ny;
    if (distance.mesh.nx != nx || distance.mesh.ny != ny)
        throw MeshError("smooth flow: the distance function has " + std::to_string(distance.mesh.nx) + " x " +
                        std::to_string(distance.mesh.ny) + " nodes, the level function " + std::to_string(nx) + " x " +
                        std::to_string(ny));
    if (velocity.vectors.nx != nx || velocity.vectors.ny != ny || !velocity.vectors.data)
        throw MeshError("smooth flow: the velocity field has " + std::to_string(velocity.vectors.nx) + " x " +
                        std::to_string(velocity.vectors.ny) + " vectors, the level function " + std::to_string(nx) +
                        " x " + std::to_string(ny) + " nodes");
    if (!(o.cfl > 0 && o.cfl <= 1))
        throw MeshError("smooth flow: the stability factor must lie in (0, 1], got " + std::to_string(o.cfl));
    if (o.margin < 1)
        throw MeshError("smooth flow: the band margin must be at least 1 node, got " + std::to_string(o.margin));
    // Bytes: two padded copies, three bytes per node for the band (marks, a pass, the rim
    // flag) and at most one run per two nodes.
    levelset2d_detail::check_bytes(2 * level.values.cell_count() * sizeof(float) +
                                       static_cast<std::uint64_t>(nx) * ny * (4 + sizeof(Band2D::Run) / 2),
                                   what);

    const float dx = m.dx, dy = m.dy;
    const float dt = dy < dx ? dy : dx;
    Band2D band;
    find_band(level.values, distance.values, dt, dt, std::min(o.margin, std::max(nx, ny)), band);

    const double diffusive = 2.0 / (double(dx) * dx) + 2.0 / (double(dy) * dy);
    double max_rate = 0;
    bool finite = true;
    for (int j = 0; j < ny; ++j)
        for (std::size_t r = band.row_begin[static_cast<std::size_t>(j)]; r < band.row_begin[static_cast<std::size_t>(j) + 1]; ++r)
            for (int i = band.runs[r].i0; i < band.runs[r].i1; ++i) {
                const Vec2 v = velocity.vectors.at(i, j);
                // Evolve's advective rate (in double, as it computes it) plus the diffusive one.
                const double rate = std::fabs(double(v.x)) / double(dx) + std::fabs(double(v.y)) / double(dy) +
                                    double(distance.values.at(i, j)) * diffusive;
                if (!std::isfinite(rate)) finite = false;
                else max_rate = std::max(max_rate, rate);
            }
    const int n = substep_count(dt, finite ? max_rate : HUGE_VAL, o.cfl, what);
    if (band.nodes == 0) return n;
    const float dts = substep_time(dt, n);

    // Ping-pong between two padded copies: each sub-step reads one (ghosts extrapolated)
    // and writes the other's band nodes (both hold the same values elsewhere); the last
    // one is copied back, so a Cancel leaves level as it was.
    PaddedArray2D buf[2];
    buf[0].allocate(nx, ny);
    buf[1].allocate(nx, ny);
    buf[0].copy_cells_from(level.values.data);
    buf[0].boundary_kind = buf[1].boundary_kind = 1;
    fill_ghosts(buf[0]);
    buf[1].copy_cells_from(buf[0].data);

    const float hx = 0.5f / dx, hy = 0.5f / dy;
    const float ix = 1.0f / (dx * dx), iy = 1.0f / (dy * dy), ixy = 0.25f / (dx * dy);
    const std::ptrdiff_t rs = buf[0].row_stride();
    auto row = [&](const float* c, float* out, int j, int i0, int i1) {
        const std::uint8_t* rim = band.rim.data() + static_cast<std::size_t>(j) * nx;
        for (int i = i0; i < i1; ++i) {
            const std::ptrdiff_t at = buf[0].index(i, j);
            const Vec2 vel = velocity.vectors.at(i, j);
            const float u = vel.x, v = vel.y;
            const float cc = c[at], xm = c[at - 1], xp = c[at + 1], ym = c[at - rs], yp = c[at + rs];
            // Convection, as Evolve: an upwind neighbour beyond the border is the node itself.
            const float Dx = u > 0 ? (i > 0 ? cc - xm : cc - cc) : (i < nx - 1 ? xp - cc : cc - cc);
            const float Dy = v > 0 ? (j > 0 ? cc - ym : cc - cc) : (j < ny - 1 ? yp - cc : cc - cc);
            float val = cc - Dx * dts * u / dx;
            val = val - Dy * dts * v / dy;
            // Distance-weighted curvature times |grad phi|, central differences.
            const float px = (xp - xm) * hx, py = (yp - ym) * hy;
            const float pxx = (xp - 2.0f * cc + xm) * ix, pyy = (yp - 2.0f * cc + ym) * iy;
            const float pxy = (c[at + 1 + rs] - c[at + 1 - rs] - c[at - 1 + rs] + c[at - 1 - rs]) * ixy;
            const float num = pxx * py * py - 2.0f * px * py * pxy + pyy * px * px;
            val += dts * distance.values.at(i, j) * (num / (px * px + py * py + 1e-12f));
            // The band's rim keeps its signs (see the header).
            out[at] = rim[i] && sign_of(val) != sign_of(cc) ? cc : val;
        }
    };

    // Rows in chunks over the context's threads; no value is read in the sub-step that
    // writes it, so the slicing changes no bit. Between sub-steps the calling thread
    // extrapolates the new ghosts and asks the interrupter.
    constexpr int chunk = 8;
    const int chunks = (ny + chunk - 1) / chunk;
    int cur = 0;  // the buffer holding the values before the current sub-step
    for (int step = 0; step < n; ++step) {
        const float* c = buf[cur].data;
        float* out = buf[1 - cur].data;
        ctx.slices(chunks, band.nodes * 9, [&](int b, int e) {
            for (int j = b * chunk, end = std::min(ny, e * chunk); j < end; ++j)
                for (std::size_t r = band.row_begin[static_cast<std::size_t>(j)];
                     r < band.row_begin[static_cast<std::size_t>(j) + 1]; ++r)
                    row(c, out, j, band.runs[r].i0, band.runs[r].i1);
        });
        fill_ghosts(buf[1 - cur]);
        cur = 1 - cur;
        ctx.check(static_cast<std::size_t>(step) + 1, static_cast<std::size_t>(n));
    }
    for (int j = 0; j < ny; ++j) std::copy(&buf[cur].at(0, j), &buf[cur].at(0, j) + nx, &level.values.at(0, j));
    return n;
}

}  // namespace lumenfold
