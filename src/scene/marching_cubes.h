// Marching cubes (W. E. Lorensen and H. E. Cline, "Marching cubes: a high resolution 3D
// surface construction algorithm", SIGGRAPH 1987) with the edge and triangle tables published
// with Paul Bourke's "Polygonising a scalar field" (1994), in that article's corner and
// edge numbering. A cell with lowest node (i, j, k) has corners
//   0 (i, j, k)      1 (i+1, j, k)      2 (i+1, j+1, k)      3 (i, j+1, k)
//   4 (i, j, k+1)    5 (i+1, j, k+1)    6 (i+1, j+1, k+1)    7 (i, j+1, k+1)
// and edges 0: 0-1, 1: 1-2, 2: 2-3, 3: 3-0, 4: 4-5, 5: 5-6, 6: 6-7, 7: 7-4,
// 8: 0-4, 9: 1-5, 10: 2-6, 11: 3-7 (first corner first). Bit c of a cell's index is set
// when corner c lies strictly below the iso value. Triangles come out with their
// right-hand normal pointing towards the corners below the iso value.
#pragma once

#include "model/vec.h"

#include <cmath>
#include <cstddef>

namespace lumenfold {

// The polygoniser's input: corner positions (mesh coordinates) and values, corner order.
struct IsoCell {
    Vec3 p[8];
    float val[8];

    // The values of the cell whose corner 0 is at c0 in a grid of row stride rs and slice
    // stride ss (x the fastest axis), in corner order.
    void set_values(const float* c0, std::ptrdiff_t rs, std::ptrdiff_t ss) {
        val[0] = c0[0];
        val[1] = c0[1];
        val[2] = c0[1 + rs];
        val[3] = c0[rs];
        val[4] = c0[ss];
        val[5] = c0[1 + ss];
        val[6] = c0[1 + rs + ss];
        val[7] = c0[rs + ss];
    }
    // The corners of the cell [x0, x1] x [y0, y1] x [z0, z1], in corner order.
    void set_corners(float x0, float x1, float y0, float y1, float z0, float z1) {
        p[0] = Vec3{x0, y0, z0};
        p[1] = Vec3{x1, y0, z0};
        p[2] = Vec3{x1, y1, z0};
        p[3] = Vec3{x0, y1, z0};
        p[4] = Vec3{x0, y0, z1};
        p[5] = Vec3{x1, y0, z1};
        p[6] = Vec3{x1, y1, z1};
        p[7] = Vec3{x0, y1, z1};
    }
};

namespace mc_detail {
// Triangle rows as hex digits, three edges per triangle ("083" is the triangle of edges
// 0, 8, 3); expanded into the -1 terminated rows of Tables on first use.
extern const char* const kTriangleRows[256];

struct Tables {
    int edge[256];
    int tri[256][16];
    int tri_count[256];
};
const Tables& tables();

inline constexpr int kEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                            {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
}  // namespace mc_detail

// 12-bit masks of the edges cut in each of the 256 cases (entry k equals entry 255 - k).
inline const int (&mc_edge_table())[256] { return mc_detail::tables().edge; }
// Rows of edge triples terminated by -1; at most five triangles per row.
inline const int (&mc_triangle_table())[256][16] { return mc_detail::tables().tri; }

// Where the iso value is reached on the segment p (value vp) to q (value vq). Values
// within 0.00001 of iso snap to that end; a nearly flat edge gives p.
inline Vec3 EdgeIntersection(float iso, const Vec3& p, const Vec3& q, float vp, float vq) {
    if (std::fabs(iso - vp) < 0.00001) return p;
    if (std::fabs(iso - vq) < 0.00001) return q;
    if (std::fabs(vp - vq) < 0.00001) return p;
    float mu = (iso - vp) / (vq - vp);
    return Vec3{p.x + mu * (q.x - p.x), p.y + mu * (q.y - p.y), p.z + mu * (q.z - p.z)};
}

// Index of a cell: bit c set when corner value c < iso (strictly; NaN sets no bit).
inline int CellIndex(const float val[8], float iso) {
    int index = 0;
    for (int c = 0; c < 8; ++c)
        if (val[c] < iso) index |= 1 << c;
    return index;
}

// [out] triangles: up to 5 triangles of 3 vertices each, in table order.
// Returns the number of triangles written (0 to 5).
inline int TriangulateCellIndexed(const IsoCell& cell, float iso, int index, Vec3 (*triangles)[3]) {
    const mc_detail::Tables& t = mc_detail::tables();
    int mask = t.edge[index];
    if (mask == 0) return 0;
    Vec3 vert[12];
    for (int e = 0; e < 12; ++e) {
        if (mask & (1 << e)) {
            int a = mc_detail::kEdgeCorners[e][0], b = mc_detail::kEdgeCorners[e][1];
            vert[e] = EdgeIntersection(iso, cell.p[a], cell.p[b], cell.val[a], cell.val[b]);
        }
    }
    const int* row = t.tri[index];
    int n = 0;
    for (; row[3 * n] != -1; ++n) {
        triangles[n][0] = vert[row[3 * n]];
        triangles[n][1] = vert[row[3 * n + 1]];
        triangles[n][2] = vert[row[3 * n + 2]];
    }
    return n;
}

inline int TriangulateCell(const IsoCell& cell, float iso, Vec3 (*triangles)[3]) {
    return TriangulateCellIndexed(cell, iso, CellIndex(cell.val, iso), triangles);
}

}  // namespace lumenfold
