// Small analytic fixtures of the 3D level-set tests: meshes, point clouds on spheres and
// planes, band functions built by hand.
#pragma once

#include "model/signals.h"

#include <cmath>
#include <vector>

namespace lumenfold::test3d {

inline Mesh3D cube_mesh(int n, float from = -1.0f, float to = 1.0f) {
    return Mesh3D(n, n, n, from, to, from, to, from, to, 0);
}

inline void set_points(Vec3Array& a, const std::vector<Vec3>& pts) {
    a.allocate(static_cast<int>(pts.size()));
    for (const Vec3& p : pts) a.push_back(p);
}

// `count` near-uniform points on a sphere (Fibonacci spiral).
inline std::vector<Vec3> sphere_cloud(int count, float radius, Vec3 centre = {}) {
    std::vector<Vec3> out;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        double z = 1.0 - 2.0 * (i + 0.5) / count, r = std::sqrt(1.0 - z * z), t = golden * i;
        out.push_back(Vec3{centre.x + static_cast<float>(radius * r * std::cos(t)),
                           centre.y + static_cast<float>(radius * r * std::sin(t)),
                           centre.z + static_cast<float>(radius * z)});
    }
    return out;
}

inline float node_radius(const Mesh3D& m, int i, int j, int k, Vec3 c = {}) {
    float x = m.coord_x(i) - c.x, y = m.coord_y(j) - c.y, z = m.coord_z(k) - c.z;
    return std::sqrt(x * x + y * y + z * z);
}

template <class F>
void for_each_node(const Mesh3D& m, F f) {
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j)
            for (int k = 0; k < m.nz; ++k) f(i, j, k);
}

// Where phi's zero set crosses the grid's edges (linear between the two nodes):
// f(point, i, j, k, i2, j2, k2) for the edge from node (i, j, k) to (i2, j2, k2).
template <class F>
void for_each_crossing(const Ftn3D& phi, F f) {
    const Mesh3D& m = phi.mesh;
    const int step[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float h[3] = {m.dx, m.dy, m.dz};
    for_each_node(m, [&](int i, int j, int k) {
        const float a = phi.values.at(i, j, k);
        for (int e = 0; e < 3; ++e) {
            const int i2 = i + step[e][0], j2 = j + step[e][1], k2 = k + step[e][2];
            if (i2 >= m.nx || j2 >= m.ny || k2 >= m.nz) continue;
            const float b = phi.values.at(i2, j2, k2);
            if ((a < 0) == (b < 0)) continue;
            const float t = a / (a - b) * h[e];
            f(Vec3{m.coord_x(i) + t * step[e][0], m.coord_y(j) + t * step[e][1], m.coord_z(k) + t * step[e][2]}, i, j,
              k, i2, j2, k2);
        }
    });
}

// A band function with the given values everywhere and every node tagged `tag`.
template <class F>
void fill_function(Ftn3DLocal& f, const Mesh3D& m, std::uint8_t tag, F value) {
    f.reset(m);
    for_each_node(m, [&](int i, int j, int k) {
        f.values.at(i, j, k) = value(m.coord_x(i), m.coord_y(j), m.coord_z(k));
        f.tags.at(i, j, k) = tag;
    });
}

}  // namespace lumenfold::test3d
