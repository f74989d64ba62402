// Drawing of 3D functions: isosurfaces by marching cubes, sections, mesh lines and band
// cell outlines.
//
// The full-grid isosurface visits cells i outermost and k innermost, but the values are
// stored x fastest, so a literal walk strides a whole slice per cell. It runs in two
// passes instead: a pass in memory order classifies every cell from per-node sign bytes
// and lists the cut cells row by row (a stable counting sort keeps k ascending within a
// row), then the emission pass visits only those cells, in exactly the order and with
// exactly the arithmetic of the literal walk. Nothing emitted changes; empty space costs
// one compare per node.
#include "model/ghost_fill.h"
#include "scene/marching_cubes.h"
#include "scene/scene.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumenfold {

namespace {

// Cells [first, last] in x of the half-range flags; empty when last < first.
void x_cell_range(int nx, bool include_upper, bool include_lower, int& first, int& last) {
    first = include_lower ? 0 : nx / 2;
    last = include_upper ? nx - 2 : nx / 2 - 1;
}

// Cut cells of one isosurface pass, grouped by row (i, j) in emission order.
struct CutCells {
    std::vector<std::uint32_t> row_start;  // rows + 1 offsets into `cells`
    std::vector<std::uint32_t> cells;      // k << 8 | cell index
};

// Rows are numbered (i - first) * (ny - 1) + j.
template <class Ask>
void find_cut_cells(const PaddedArray3D& v, float iso, int first, int last, CutCells& out, Ask ask) {
    const int ny = v.ny, nz = v.nz;
    const int ncx = last - first + 1, nnx = ncx + 1, ncy = ny - 1;
    const std::size_t rows = static_cast<std::size_t>(ncx) * static_cast<std::size_t>(ncy);
    const std::size_t node_slice = static_cast<std::size_t>(nnx) * static_cast<std::size_t>(ny);
    const std::size_t cell_slice = static_cast<std::size_t>(ncx) * static_cast<std::size_t>(ncy);

    std::vector<std::uint8_t> signs(node_slice);
    std::vector<std::uint8_t> quad_lo(cell_slice), quad_hi(cell_slice), index_row(static_cast<std::size_t>(ncx) + 8, 0);
    std::vector<std::uint32_t> counts(rows + 1, 0);
    std::vector<std::uint64_t> found;  // row << 32 | k << 8 | index, in k-major order

    // Bits of the four corners of a cell face in one node slice: bit 0 (i, j), 1 (i+1, j),
    // 2 (i+1, j+1), 3 (i, j+1), each set when the node lies strictly below iso.
    auto face_bits = [&](int k, std::uint8_t* quad) {
        for (int j = 0; j < ny; ++j) {
            const float* line = v.data + v.index(first, j, k);
            std::uint8_t* s = signs.data() + static_cast<std::size_t>(j) * nnx;
            for (int i = 0; i < nnx; ++i) s[i] = line[i] < iso ? 1 : 0;
        }
        for (int j = 0; j < ncy; ++j) {
            const std::uint8_t* s0 = signs.data() + static_cast<std::size_t>(j) * nnx;
            const std::uint8_t* s1 = s0 + nnx;
            std::uint8_t* q = quad + static_cast<std::size_t>(j) * ncx;
            for (int i = 0; i < ncx; ++i)
                q[i] = static_cast<std::uint8_t>(s0[i] | (s0[i + 1] << 1) | (s1[i + 1] << 2) | (s1[i] << 3));
        }
    };

    face_bits(0, quad_lo.data());
    for (int k = 0; k + 1 < nz; ++k) {
        face_bits(k + 1, quad_hi.data());
        for (int j = 0; j < ncy; ++j) {
            if ((j & 15) == 0) ask(k * 100 / nz);  // every 16 rows of cells
            const std::uint8_t* lo = quad_lo.data() + static_cast<std::size_t>(j) * ncx;
            const std::uint8_t* hi = quad_hi.data() + static_cast<std::size_t>(j) * ncx;
            std::uint8_t* idx = index_row.data();
            for (int i = 0; i < ncx; ++i) idx[i] = static_cast<std::uint8_t>(lo[i] | (hi[i] << 4));
            // Eight cells at a time: a word whose bytes are all 0x00 or 0xFF holds no cut
            // cell (within each byte every bit equals its neighbour). The bytes past the
            // row's end stay 0, so a partial last word passes the same test.
            for (int i0 = 0; i0 < ncx; i0 += 8) {
                std::uint64_t w;
                std::memcpy(&w, idx + i0, 8);
                if (((w ^ (w >> 1)) & 0x7F7F7F7F7F7F7F7Full) == 0) continue;
                int i_end = std::min(i0 + 8, ncx);
                for (int i = i0; i < i_end; ++i) {
                    std::uint8_t c = idx[i];
                    if (c == 0 || c == 255) continue;
                    std::uint64_t row = static_cast<std::uint64_t>(i) * ncy + j;
                    ++counts[row];
                    found.push_back(row << 32 | static_cast<std::uint64_t>(k) << 8 | c);
                }
            }
        }
        std::swap(quad_lo, quad_hi);
    }

    out.row_start.assign(rows + 1, 0);
    std::uint32_t sum = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        out.row_start[r] = sum;
        sum += counts[r];
    }
    out.row_start[rows] = sum;
    out.cells.resize(sum);
    for (std::size_t r = 0; r < rows; ++r) counts[r] = out.row_start[r];
    for (std::uint64_t e : found) out.cells[counts[e >> 32]++] = static_cast<std::uint32_t>(e);
}

// Emits the triangles of one cut cell. Each cut edge's vertex, gradient and normalised
// position are computed once per cell and reused by every triangle naming that edge; the
// values are the same as computing them per triangle vertex, since they depend only on
// the edge. `r` still holds the results of the previous cell emitted; when that cell is
// the one just below (k - 1, `below_is_carried`), its edges 4-7 are this cell's edges
// 0-3, the same corners in the same direction, so their results are taken over as they
// are (an edge cut here was cut there too).
struct EdgeResults {
    Vec3 pos[12];
    Vec3 nrm[12];
};

void emit_cell(const Scene& scene, const Ftn3D& f, const IsoCell& cell, float iso, int index, bool below_is_carried,
               EdgeResults& r, PrimitiveSink& out) {
    const mc_detail::Tables& t = mc_detail::tables();
    const int mask = t.edge[index];
    int e = 0;
    if (below_is_carried) {
        for (; e < 4; ++e) {
            r.pos[e] = r.pos[e + 4];
            r.nrm[e] = r.nrm[e + 4];
        }
    }
    for (; e < 12; ++e) {
        if (!(mask & (1 << e))) continue;
        const int a = mc_detail::kEdgeCorners[e][0], b = mc_detail::kEdgeCorners[e][1];
        Vec3 p = EdgeIntersection(iso, cell.p[a], cell.p[b], cell.val[a], cell.val[b]);
        const Vec3 g = unit_gradient(f, p.x, p.y, p.z);
        scene.NormalizePoint(p);
        r.pos[e] = p;
        r.nrm[e] = Vec3{-g.x, -g.y, -g.z};
    }
    for (const int* row = t.tri[index]; *row != -1; ++row) {
        const Vec3& n = r.nrm[*row];
        const Vec3& p = r.pos[*row];
        out.normal(n.x, n.y, n.z);
        out.vertex(p.x, p.y, p.z);
    }
}

}  // namespace

void Scene::DrawIsoSurface(Ftn3D& f, float iso, bool include_upper, bool include_lower, PrimitiveSink& out) const {
    const InterrupterScope step(m_interrupter, "isosurface");
    // Ghost cells carry the slope on, so the forward differences of the last node layer
    // read an extrapolated value.
    f.values.boundary_kind = 1;
    fill_ghosts(f.values);

    BeginSurface(Primitive::triangles, out);

    const PaddedArray3D& v = f.values;
    const Mesh3D& m = f.mesh;
    int first = 0, last = -1;
    x_cell_range(v.nx, include_upper, include_lower, first, last);
    if (v.ny >= 2 && v.nz >= 2 && first <= last && first >= 0) {
        CutCells cut;
        find_cut_cells(v, iso, first, last, cut, [this](int percent) { AskInterrupter(percent); });
        const int ncy = v.ny - 1;
        const std::ptrdiff_t rs = v.row_stride, ss = v.slice_stride;
        EdgeResults edges;
        IsoCell cell;
        for (int i = first; i <= last; ++i) {
            // Once per layer of cells: a large shell emits for a long while after the scan.
            AskInterrupter((i - first) * 100 / (last - first + 1));
            const float x0 = m.coord_x(i), x1 = m.coord_x(i + 1);
            for (int j = 0; j < ncy; ++j) {
                std::size_t row = static_cast<std::size_t>(i - first) * ncy + j;
                std::uint32_t b = cut.row_start[row], e = cut.row_start[row + 1];
                if (b == e) continue;
                const float y0 = m.coord_y(j), y1 = m.coord_y(j + 1);
                int previous_k = -2;
                for (std::uint32_t n = b; n < e; ++n) {
                    const int k = static_cast<int>(cut.cells[n] >> 8);
                    const int index = static_cast<int>(cut.cells[n] & 0xFF);
                    const float z0 = m.coord_z(k), z1 = m.coord_z(k + 1);
                    cell.set_corners(x0, x1, y0, y1, z0, z1);
                    cell.set_values(v.data + v.index(i, j, k), rs, ss);
                    emit_cell(*this, f, cell, iso, index, k == previous_k + 1, edges, out);
                    previous_k = k;
                }
            }
        }
    }
    out.end();
}

void Scene::DrawFtn3DLevelZero(Ftn3D& f, PrimitiveSink& out) const {
    SetColorByValue(out, 0.0f);
    DrawIsoSurface(f, 0.0f, true, true, out);
}

namespace {
void draw_sections(const Scene& scene, Ftn3D& f, bool upper, bool lower, PrimitiveSink& out) {
    float min = 0, max = 0;
    f.value_range(min, max);
    const float step = (max - min) * 0.06666667f;
    for (int i = 0; i < 9; ++i) {
        scene.SetColorByValue(out, static_cast<float>((i - 5) * 0.2));
        scene.DrawIsoSurface(f, min + static_cast<float>(i) * step, upper, lower, out);
    }
}
}  // namespace

void Scene::DrawFtn3DSection1(Ftn3D& f, PrimitiveSink& out) const { draw_sections(*this, f, true, false, out); }
void Scene::DrawFtn3DSection2(Ftn3D& f, PrimitiveSink& out) const { draw_sections(*this, f, false, true, out); }

void Scene::DrawFtn3DGrid(const Ftn3D& f, PrimitiveSink& out) const {
    const Mesh3D& m = f.mesh;
    out.color(255, 255, 0);
    out.begin(Primitive::lines);
    for (int j = 0; j < m.ny; ++j)
        for (int k = 0; k < m.nz; ++k) {
            float y = m.coord_y(j), z = m.coord_z(k);
            NormalizeY(y);
            NormalizeZ(z);
            out.vertex(-1, y, z);
            out.vertex(1, y, z);
        }
    for (int i = 0; i < m.nx; ++i)
        for (int k = 0; k < m.nz; ++k) {
            float x = m.coord_x(i), z = m.coord_z(k);
            NormalizeX(x);
            NormalizeZ(z);
            out.vertex(x, -1, z);
            out.vertex(x, 1, z);
        }
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) {
            float x = m.coord_x(i), y = m.coord_y(j);
            NormalizeX(x);
            NormalizeY(y);
            out.vertex(x, y, -1);
            out.vertex(x, y, 1);
        }
    out.end();
}

// --- band functions ------------------------------------------------------------------------

namespace {
bool band(std::uint8_t tag) { return static_cast<std::int8_t>(tag) > 0; }

// True when the tags cover the values, so every corner has a tag.
bool tags_fit(const Ftn3DLocal& f) {
    return f.tags.data && f.tags.nx == f.values.nx && f.tags.ny == f.values.ny && f.tags.nz == f.values.nz;
}

// All eight corners of cell (i, j, k) in the band.
bool band_cell(const ByteArray3D& t, int i, int j, int k) {
    const std::size_t nz = static_cast<std::size_t>(t.nz), ny = static_cast<std::size_t>(t.ny);
    const std::uint8_t* a = t.data + t.index(i, j, k);  // (i, j, k)
    const std::uint8_t* b = a + ny * nz;                // (i+1, j, k)
    const std::uint8_t* c = a + nz;                     // (i, j+1, k)
    const std::uint8_t* d = b + nz;                     // (i+1, j+1, k)
    return band(a[0]) && band(a[1]) && band(b[0]) && band(b[1]) && band(c[0]) && band(c[1]) && band(d[0]) && band(d[1]);
}
}  // namespace

void Scene::DrawIsoSurfaceLocal(const Ftn3DLocal& f, float iso, bool include_upper, bool include_lower,
                                PrimitiveSink& out) const {
    const InterrupterScope step(m_interrupter, "isosurface");
    BeginSurface(Primitive::triangles, out);
    const PaddedArray3D& v = f.values;
    const Mesh3D& m = f.mesh;
    int first = 0, last = -1;
    x_cell_range(v.nx, include_upper, include_lower, first, last);
    if (tags_fit(f) && first >= 0) {
        const std::ptrdiff_t rs = v.row_stride, ss = v.slice_stride;
        EdgeResults edges;
        IsoCell cell;
        for (int i = first; i <= last; ++i) {
            const float x0 = m.coord_x(i), x1 = m.coord_x(i + 1);
            for (int j = 0; j + 1 < v.ny; ++j) {
                if ((j & 15) == 0) AskInterrupter((i - first) * 100 / (last - first + 1));  // every 16 rows of cells
                const float y0 = m.coord_y(j), y1 = m.coord_y(j + 1);
                int previous_k = -2;
                for (int k = 0; k + 1 < v.nz; ++k) {
                    if (!band_cell(f.tags, i, j, k)) continue;
                    cell.set_values(v.data + v.index(i, j, k), rs, ss);
                    int index = CellIndex(cell.val, iso);
                    if (index == 0 || index == 255) continue;
                    const float z0 = m.coord_z(k), z1 = m.coord_z(k + 1);
                    cell.set_corners(x0, x1, y0, y1, z0, z1);
                    emit_cell(*this, f, cell, iso, index, k == previous_k + 1, edges, out);
                    previous_k = k;
                }
            }
        }
    }
    out.end();
}

void Scene::DrawFtn3DLocalLevelZero(const Ftn3DLocal& f, PrimitiveSink& out) const {
    SetColorByValue(out, 0.0f);
    DrawIsoSurfaceLocal(f, 0.0f, true, true, out);
}

namespace {
void draw_local_sections(const Scene& scene, const Ftn3DLocal& f, bool upper, bool lower, PrimitiveSink& out) {
    float min = 0, max = 0;
    f.tagged_range(min, max);
    const float a = (max - min) * 0.125f;
    const float shade[3] = {-1.0f, 0.0f, 1.0f};
    for (int n = 0; n < 3; ++n) {
        scene.SetColorByValue(out, shade[n]);
        scene.DrawIsoSurfaceLocal(f, min + static_cast<float>(n + 1) * a, upper, lower, out);
    }
}
}  // namespace

void Scene::DrawFtn3DLocalSection1(const Ftn3DLocal& f, PrimitiveSink& out) const {
    draw_local_sections(*this, f, true, false, out);
}
void Scene::DrawFtn3DLocalSection2(const Ftn3DLocal& f, PrimitiveSink& out) const {
    draw_local_sections(*this, f, false, true, out);
}

void Scene::DrawFtn3DLocalGrid(const Ftn3DLocal& f, PrimitiveSink& out) const {
    const Mesh3D& m = f.mesh;
    out.begin(Primitive::lines);
    if (tags_fit(f)) {
        for (int i = 0; i + 1 < f.values.nx; ++i)
            for (int j = 0; j + 1 < f.values.ny; ++j)
                for (int k = 0; k + 1 < f.values.nz; ++k) {
                    if (!band_cell(f.tags, i, j, k)) continue;
                    Vec3 lo{m.coord_x(i), m.coord_y(j), m.coord_z(k)};
                    Vec3 hi{m.coord_x(i + 1), m.coord_y(j + 1), m.coord_z(k + 1)};
                    NormalizePoint(lo);
                    NormalizePoint(hi);
                    const float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
                    const float edges[12][6] = {
                        {x0, y0, z0, x1, y0, z0}, {x0, y0, z0, x0, y1, z0}, {x0, y0, z0, x0, y0, z1},
                        {x0, y1, z1, x1, y1, z1}, {x0, y1, z1, x0, y0, z1}, {x0, y1, z1, x0, y1, z0},
                        {x1, y1, z0, x0, y1, z0}, {x1, y1, z0, x1, y0, z0}, {x1, y1, z0, x1, y1, z1},
                        {x1, y0, z1, x0, y0, z1}, {x1, y0, z1, x1, y1, z1}, {x1, y0, z1, x1, y0, z0}};
                    for (const auto& e : edges) {
                        out.vertex(e[0], e[1], e[2]);
                        out.vertex(e[3], e[4], e[5]);
                    }
                }
    }
    out.end();
}

}  // namespace lumenfold
