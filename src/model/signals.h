// The signal classes: every result a processor hands to the main frame. The view fits a
// signal into its cube by the three ranges and chooses how to draw it by its type tag
// ("Ftn1D", "Ftn2D", "Ftn3D", "Ftn3DLocal", "Vf2D", "Vf3D", "Pts2D", "Pts3D"), compared
// as exact strings. Every container is zero-filled when allocated.
#pragma once

#include "model/arrays.h"
#include "model/mesh.h"
#include "model/text.h"
#include "model/vec.h"

#include <algorithm>
#include <cstdint>

namespace lumenfold {

// Tags of a band function's nodes; any value above TAG_FAR marks a band node.
enum : std::uint8_t { TAG_FAR = 0, TAG_TRIAL = 1, TAG_KNOWN = 2, TAG_OUTSIDE = 3, TAG_INSIDE = 5 };

class SignalData {
public:
    Text name;

    SignalData() = default;
    SignalData(const SignalData&) = delete;
    SignalData& operator=(const SignalData&) = delete;

    virtual void x_range(float& min, float& max) const {
        (void)min;
        (void)max;
    }
    virtual void y_range(float& min, float& max) const {
        (void)min;
        (void)max;
    }
    virtual void z_range(float& min, float& max) const {
        (void)min;
        (void)max;
    }
    virtual void load(const char* path) { (void)path; }
    virtual ~SignalData() = default;
    virtual Text type_tag() const { return Text("Data"); }
};

class Ftn1D : public SignalData {
public:
    Mesh1D mesh;
    PaddedArray1D values;

    Ftn1D() { values.allocate(6); }
    void x_range(float& min, float& max) const override;
    void y_range(float& min, float& max) const override;
    void z_range(float& min, float& max) const override { min = max = 0; }
    Text type_tag() const override { return Text("Ftn1D"); }
    // Takes over a mesh and allocates its nx interior values (zeroed).
    void reset(const Mesh1D& m);
};

class Ftn2D : public SignalData {
public:
    Mesh2D mesh;
    PaddedArray2D values;

    Ftn2D() { values.allocate(0, 0); }
    void x_range(float& min, float& max) const override;
    void y_range(float& min, float& max) const override;
    void z_range(float& min, float& max) const override;
    Text type_tag() const override { return Text("Ftn2D"); }
    void reset(const Mesh2D& m);
};

class Ftn3D : public SignalData {
public:
    Mesh3D mesh;
    PaddedArray3D values;

    Ftn3D() { values.allocate(0, 0, 0); }
    void x_range(float& min, float& max) const override;
    void y_range(float& min, float& max) const override;
    void z_range(float& min, float& max) const override;
    Text type_tag() const override { return Text("Ftn3D"); }
    void reset(const Mesh3D& m);

    // Least and greatest interior value, x outermost, z innermost.
    void value_range(float& min, float& max) const;
    // Normalised forward-difference gradient of the cell holding (x, y, z); the zero
    // vector where the differences vanish. Indices are clamped into the mesh.
    void gradient_direction(const float& x, const float& y, const float& z, Vec3& out) const;
};

// gradient_direction as a value, inline for the isosurface's vertex loop: the one place
// the rule is written.
inline Vec3 unit_gradient(const Ftn3D& f, float x, float y, float z) {
    const PaddedArray3D& v = f.values;
    const int i = std::clamp(f.mesh.index_x(x), 0, std::max(v.nx - 1, 0));
    const int j = std::clamp(f.mesh.index_y(y), 0, std::max(v.ny - 1, 0));
    const int k = std::clamp(f.mesh.index_z(z), 0, std::max(v.nz - 1, 0));
    const float* c = v.data + v.index(i, j, k);
    const float at = *c;
    Vec3 g;
    g.x = (c[1] - at) / f.mesh.dx;
    g.y = (c[v.row_stride] - at) / f.mesh.dy;
    g.z = (c[v.slice_stride] - at) / f.mesh.dz;
    const float len = g.length();
    if (len > 0) g /= len;
    else g.zero();
    return g;
}

class Ftn3DLocal : public Ftn3D {
public:
    ByteArray3D tags;

    Text type_tag() const override { return Text("Ftn3DLocal"); }
    // Takes over a mesh and allocates values and tags (all zero, i.e. TAG_FAR).
    void reset(const Mesh3D& m);
    // Least and greatest value over band nodes (tag > 0), starting from (3.4e38, -3.4e38),
    // which come back unchanged when the band is empty.
    void tagged_range(float& min, float& max) const;
};

class Vf2D : public SignalData {
public:
    Mesh2D mesh;
    Vec2Grid vectors;

    void x_range(float& min, float& max) const override;
    void y_range(float& min, float& max) const override;
    void z_range(float& min, float& max) const override { min = max = 0; }
    Text type_tag() const override { return Text("Vf2D"); }
    void reset(const Mesh2D& m);
    float max_length() const;
};

// A 3D vector field: vector (i, j, k) at (i*ny + j)*nz + k of `vectors`.
class Vf3D : public SignalData {
public:
    Mesh3D mesh;
    VecArray<Vec3> vectors;

    void x_range(float& min, float& max) const override;
    void y_range(float& min, float& max) const override;
    void z_range(float& min, float& max) const override;
    Text type_tag() const override { return Text("Vf3D"); }
    void reset(const Mesh3D& m);
    Vec3& at(int i, int j, int k) { return vectors.data[(static_cast<std::size_t>(i) * mesh.ny + j) * mesh.nz + k]; }
    const Vec3& at(int i, int j, int k) const {
        return vectors.data[(static_cast<std::size_t>(i) * mesh.ny + j) * mesh.nz + k];
    }
    float max_length() const;
};

class Pts2D : public SignalData {
public:
    Vec2Array points;

    void x_range(float& min, float& max) const override;
    void y_range(float& min, float& max) const override;
    void z_range(float& min, float& max) const override { min = max = 0; }
    Text type_tag() const override { return Text("Pts2D"); }
};

class Pts3D : public SignalData {
public:
    Vec3Array points;

    void x_range(float& min, float& max) const override;
    void y_range(float& min, float& max) const override;
    void z_range(float& min, float& max) const override;
    // Reads a 3D point cloud in any format of model/point_cloud.h; throws FileError before
    // touching `points` when the file is missing, malformed or holds 2D points.
    void load(const char* path) override;
    Text type_tag() const override { return Text("Pts3D"); }
};

}  // namespace lumenfold
