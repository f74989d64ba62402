/*
 * Computes the ranges of each signal and sizes its storage for a new mesh. Spatial axes of mesh
 * signals take their ends from the mesh alone, while function values and point coordinates are
 * scanned through Extremes, which starts from the first element, or from 0 when there is none.
 * Each reset stores the mesh first and then sizes the arrays from its counts, treating negative
 * counts as zero.
 */
#include "model/signals.h"

#include "model/point_cloud.h"
#include "model/point_file.h"

#include <algorithm>

namespace lumenfold {

namespace {
// min = max = first; then for every value: raise max, otherwise lower min.
struct Extremes {
    float min, max;
    explicit Extremes(float first) : min(first), max(first) {}
    // One branch per value is enough because min <= max holds from the start: a value above max
    // cannot also be below min. A NaN after the first value fails both comparisons and is skipped.
    void see(float v) {
        if (v > max) max = v;
        else if (v < min) min = v;
    }
};
// Mesh ends of an axis: the coordinates of its first and last sample.
template <class M>
void x_ends(const M& m, float& min, float& max) {
    // Only the mesh is consulted, not the stored values, so the cost does not grow with the grid.
    min = m.coord_x(0);
    max = m.coord_x(m.nx - 1);
}
template <class M>
void y_ends(const M& m, float& min, float& max) {
    min = m.coord_y(0);
    max = m.coord_y(m.ny - 1);
}
template <class M>
void z_ends(const M& m, float& min, float& max) {
    min = m.coord_z(0);
    max = m.coord_z(m.nz - 1);
}
}  // namespace

// --- Ftn1D -------------------------------------------------------------------------------

void Ftn1D::x_range(float& min, float& max) const { x_ends(mesh, min, max); }

void Ftn1D::y_range(float& min, float& max) const {
    // Mesh and values are public and can be changed separately, so only samples that both hold are
    // read.
    int n = std::min(mesh.nx, values.n);
    Extremes e(n > 0 ? values.at(0) : 0.f);
    for (int i = 0; i < n; ++i) e.see(values.at(i));
    min = e.min;
    max = e.max;
}

void Ftn1D::reset(const Mesh1D& m) {
    mesh = m;
    int n = std::max(m.nx, 0);
    // The buffer is kept when it is large enough, as when going from 100 samples to 50; 6 elements
    // beyond the samples are reserved for padding.
    if (values.capacity < n + 6) {
        values.release();
        values.allocate(n + 6);
    } else {
        // Clears the full capacity, padding included, so that a reused buffer starts as zeroed as
        // a new one.
        std::fill(values.data, values.data + values.capacity, 0.f);
    }
    // The reuse branch leaves the old count in place, and y_range bounds its scan by this one.
    values.n = n;
}

// --- Ftn2D -------------------------------------------------------------------------------

void Ftn2D::x_range(float& min, float& max) const { x_ends(mesh, min, max); }
void Ftn2D::y_range(float& min, float& max) const { y_ends(mesh, min, max); }
// For a function of two variables the third range is that of the values, over the nodes that mesh
// and values share.
void Ftn2D::z_range(float& min, float& max) const {
    int nx = std::min(mesh.nx, values.nx), ny = std::min(mesh.ny, values.ny);
    Extremes e(nx > 0 && ny > 0 ? values.at(0, 0) : 0.f);
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) e.see(values.at(i, j));
    min = e.min;
    max = e.max;
}
void Ftn2D::reset(const Mesh2D& m) {
    mesh = m;
    // The old array is given up before the new one is requested, so keep no pointers into values
    // across a reset.
    values.release();
    values.allocate(std::max(m.nx, 0), std::max(m.ny, 0));
}

// --- Ftn3D -------------------------------------------------------------------------------

void Ftn3D::x_range(float& min, float& max) const { x_ends(mesh, min, max); }
void Ftn3D::y_range(float& min, float& max) const { y_ends(mesh, min, max); }
void Ftn3D::z_range(float& min, float& max) const { z_ends(mesh, min, max); }
void Ftn3D::reset(const Mesh3D& m) {
    mesh = m;
    values.release();
    values.allocate(std::max(m.nx, 0), std::max(m.ny, 0), std::max(m.nz, 0));
}

// Separate from z_range, which here describes the third mesh axis.
void Ftn3D::value_range(float& min, float& max) const {
    int nx = values.nx, ny = values.ny, nz = values.nz;
    Extremes e(nx > 0 && ny > 0 && nz > 0 ? values.at(0, 0, 0) : 0.f);
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) e.see(values.at(i, j, k));
    min = e.min;
    max = e.max;
}

void Ftn3D::gradient_direction(const float& x, const float& y, const float& z, Vec3& out) const {
    // The coordinates are passed on by value and out is assigned only the finished result, so x, y
    // and z may refer to components of out.
    out = unit_gradient(*this, x, y, z);
}

// --- Ftn3DLocal --------------------------------------------------------------------------

void Ftn3DLocal::reset(const Mesh3D& m) {
    // reset is not virtual: called through an Ftn3D reference, it would resize mesh and values but
    // leave the tags as they were.
    Ftn3D::reset(m);
    tags.release();
    tags.allocate(std::max(m.nx, 0), std::max(m.ny, 0), std::max(m.nz, 0));
}

void Ftn3DLocal::tagged_range(float& min, float& max) const {
    float lo = 3.4e38f, hi = -3.4e38f;
    int nx = std::min(values.nx, tags.nx), ny = std::min(values.ny, tags.ny), nz = std::min(values.nz, tags.nz);
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) {
                // Tags are read as signed bytes, as the drawing reads them: only 1 ... 127 mark the band.
                if (static_cast<std::int8_t>(tags.at(i, j, k)) <= 0) continue;
                float v = values.at(i, j, k);
                // Two independent tests, unlike Extremes: lo starts above hi, so the first band
                // value has to set both.
                if (v > hi) hi = v;
                if (v < lo) lo = v;
            }
    min = lo;
    max = hi;
}

// --- Vf2D / Vf3D -------------------------------------------------------------------------

void Vf2D::x_range(float& min, float& max) const { x_ends(mesh, min, max); }
void Vf2D::y_range(float& min, float& max) const { y_ends(mesh, min, max); }
void Vf2D::reset(const Mesh2D& m) {
    mesh = m;
    vectors.allocate(std::max(m.nx, 0), std::max(m.ny, 0));
}
float Vf2D::max_length() const {
    int nx = std::min(mesh.nx, vectors.nx), ny = std::min(mesh.ny, vectors.ny);
    // Must come before the read of element (0, 0), which an empty grid does not have.
    if (nx <= 0 || ny <= 0) return 0.f;
    float m = vectors.at(0, 0).length();
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) m = std::max(m, vectors.at(i, j).length());
    return m;
}

void Vf3D::x_range(float& min, float& max) const { x_ends(mesh, min, max); }
void Vf3D::y_range(float& min, float& max) const { y_ends(mesh, min, max); }
void Vf3D::z_range(float& min, float& max) const { z_ends(mesh, min, max); }
void Vf3D::reset(const Mesh3D& m) {
    mesh = m;
    // Node count of the flat layout that at() indexes; one axis of zero or less makes the field
    // empty.
    long long n = static_cast<long long>(std::max(m.nx, 0)) * std::max(m.ny, 0) * std::max(m.nz, 0);
    vectors.allocate_filled(static_cast<int>(n));
}
float Vf3D::max_length() const {
    float m = vectors.count > 0 ? vectors.data[0].length() : 0.f;
    for (int n = 0; n < vectors.count; ++n) m = std::max(m, vectors.data[n].length());
    return m;
}

// --- point sets --------------------------------------------------------------------------

namespace {
// get maps an index to one coordinate, so a single loop serves all the point ranges; it is not
// called when count is 0.
template <class Get>
void points_extremes(int count, Get get, float& min, float& max) {
    Extremes e(count > 0 ? get(0) : 0.f);
    for (int n = 0; n < count; ++n) e.see(get(n));
    min = e.min;
    max = e.max;
}
}  // namespace

void Pts2D::x_range(float& min, float& max) const {
    points_extremes(
        points.count, [&](int n) { return points[n].x; }, min, max);
    // A margin of 1 on each side keeps the range from having zero width: points from 2 to 5 give 1
    // to 6, and an empty set gives -1 to 1.
    min -= 1.0f;
    max += 1.0f;
}
void Pts2D::y_range(float& min, float& max) const {
    points_extremes(
        points.count, [&](int n) { return points[n].y; }, min, max);
    min -= 1.0f;
    max += 1.0f;
}

// The 3D ranges are tight, with no margin, so a single point gives min == max.
void Pts3D::x_range(float& min, float& max) const {
    points_extremes(
        points.count, [&](int n) { return points[n].x; }, min, max);
}
void Pts3D::y_range(float& min, float& max) const {
    points_extremes(
        points.count, [&](int n) { return points[n].y; }, min, max);
}
void Pts3D::z_range(float& min, float& max) const {
    points_extremes(
        points.count, [&](int n) { return points[n].z; }, min, max);
}
// The path is converted to a std::string for the call, so it must not be null.
void Pts3D::load(const char* path) { read_points_3d(path, points); }

}  // namespace lumenfold
