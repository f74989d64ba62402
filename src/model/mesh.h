// Uniform 1D/2D/3D meshes: sample counts, interval ends and derived spacings, turning an
// index into a coordinate and back. Node meshes (cell_centered 0) put samples on both ends,
// spacing (to - from)/(n - 1); cell meshes put them at cell centres, spacing (to - from)/n.
// All arithmetic is single precision. index_* never converts a NaN or an out-of-range
// float to int: such coordinates map to -1 or to a large index, both outside the mesh.
#pragma once

#include <cmath>
#include <cstdint>

namespace lumenfold {

namespace mesh_detail {
inline float spacing(int n, float from, float to, int cell_centered) {
    // n - 1 is taken in 64 bits: the same value as the int count wherever that does not
    // overflow, and no undefined behaviour for a count of INT_MIN typed into a field.
    return cell_centered == 0 ? (to - from) / static_cast<float>(static_cast<long long>(n) - 1)
                              : (to - from) / static_cast<float>(n);
}
inline float coord(float from, float d, int i, int cell_centered) {
    return cell_centered == 0 ? from + d * static_cast<float>(i) : from + d * (static_cast<float>(i) + 0.5f);
}
// Truncation toward zero of (x - from)/d, defined for every input: NaN gives -1, values
// beyond +-2^30 saturate there (still far outside any mesh, and i + 1 cannot overflow).
inline int index_of(float x, float from, float d) {
    float t = (x - from) / d;
    if (std::isnan(t)) return -1;
    constexpr float lim = 1073741824.0f;
    if (t >= lim) return 1 << 30;
    if (t <= -lim) return -(1 << 30);
    return static_cast<int>(t);
}
}  // namespace mesh_detail

struct Mesh1D {
    int nx = 11;
    float x_from = 0, x_to = 1;
    float dx = 0.1f;
    int cell_centered = 0;

    Mesh1D() : Mesh1D(11, 0.f, 1.f, 0) {}
    Mesh1D(int nx_, float x_from_, float x_to_, int cell_centered_)
        : nx(nx_), x_from(x_from_), x_to(x_to_), cell_centered(cell_centered_) {
        dx = mesh_detail::spacing(nx, x_from, x_to, cell_centered);
    }
    float coord_x(int i) const { return mesh_detail::coord(x_from, dx, i, cell_centered); }
    int index_x(float x) const { return mesh_detail::index_of(x, x_from, dx); }
};

struct Mesh2D {
    int nx = 11, ny = 11;
    float x_from = 0, x_to = 1, y_from = 0, y_to = 1;
    float dx = 0.1f, dy = 0.1f;
    int cell_centered = 0;

    Mesh2D() : Mesh2D(11, 11, 0.f, 1.f, 0.f, 1.f, 0) {}
    Mesh2D(int nx_, int ny_, float x_from_, float x_to_, float y_from_, float y_to_, int cell_centered_)
        : nx(nx_), ny(ny_), x_from(x_from_), x_to(x_to_), y_from(y_from_), y_to(y_to_), cell_centered(cell_centered_) {
        dx = mesh_detail::spacing(nx, x_from, x_to, cell_centered);
        dy = mesh_detail::spacing(ny, y_from, y_to, cell_centered);
    }
    float coord_x(int i) const { return mesh_detail::coord(x_from, dx, i, cell_centered); }
    float coord_y(int j) const { return mesh_detail::coord(y_from, dy, j, cell_centered); }
    int index_x(float x) const { return mesh_detail::index_of(x, x_from, dx); }
    int index_y(float y) const { return mesh_detail::index_of(y, y_from, dy); }
};

struct Mesh3D {
    int nx = 11, ny = 11, nz = 11;
    float x_from = 0, x_to = 1, y_from = 0, y_to = 1, z_from = 0, z_to = 1;
    float dx = 0.1f, dy = 0.1f, dz = 0.1f;
    int cell_centered = 0;

    Mesh3D() : Mesh3D(11, 11, 11, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f, 0) {}
    Mesh3D(int nx_, int ny_, int nz_, float x_from_, float x_to_, float y_from_, float y_to_, float z_from_,
           float z_to_, int cell_centered_)
        : nx(nx_),
          ny(ny_),
          nz(nz_),
          x_from(x_from_),
          x_to(x_to_),
          y_from(y_from_),
          y_to(y_to_),
          z_from(z_from_),
          z_to(z_to_),
          cell_centered(cell_centered_) {
        dx = mesh_detail::spacing(nx, x_from, x_to, cell_centered);
        dy = mesh_detail::spacing(ny, y_from, y_to, cell_centered);
        dz = mesh_detail::spacing(nz, z_from, z_to, cell_centered);
    }
    float coord_x(int i) const { return mesh_detail::coord(x_from, dx, i, cell_centered); }
    float coord_y(int j) const { return mesh_detail::coord(y_from, dy, j, cell_centered); }
    float coord_z(int k) const { return mesh_detail::coord(z_from, dz, k, cell_centered); }
    int index_x(float x) const { return mesh_detail::index_of(x, x_from, dx); }
    int index_y(float y) const { return mesh_detail::index_of(y, y_from, dy); }
    int index_z(float z) const { return mesh_detail::index_of(z, z_from, dz); }
};

}  // namespace lumenfold
