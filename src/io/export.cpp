#include "io/export.h"

#include "io/npy.h"
#include "io/vti.h"
#include "model/errors.h"

#include <vector>

namespace lumenfold {

namespace {
bool ends_with(const std::string& s, const char* suf) {
    std::string t(suf);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}
enum class Kind { npy, vti };
Kind kind_of(const std::string& path) {
    if (ends_with(path, ".npy")) return Kind::npy;
    if (ends_with(path, ".vti")) return Kind::vti;
    throw FileError(path + ": unknown output format (use .npy or .vti)");
}
VtiGrid grid_of(const Mesh3D& m) {
    return VtiGrid{m.nx, m.ny, m.nz, m.coord_x(0), m.coord_y(0), m.coord_z(0), m.dx, m.dy, m.dz};
}
VtiGrid grid_of(const Mesh2D& m) { return VtiGrid{m.nx, m.ny, 1, m.coord_x(0), m.coord_y(0), 0, m.dx, m.dy, 1}; }
}  // namespace

bool is_export_path(const std::string& path) { return ends_with(path, ".npy") || ends_with(path, ".vti"); }

void export_signal(const std::string& path, const Ftn1D& f) {
    Kind k = kind_of(path);
    int n = f.values.n;
    std::vector<float> v(f.values.data + 3, f.values.data + 3 + n);
    if (k == Kind::npy) write_npy_f32(path, {n}, v.data());
    else write_vti_raw(path, VtiGrid{n, 1, 1, f.mesh.coord_x(0), 0, 0, f.mesh.dx, 1, 1}, 1, "values", v.data());
}

void export_signal(const std::string& path, const Ftn2D& f) {
    Kind k = kind_of(path);
    int nx = f.values.nx, ny = f.values.ny;
    if (k == Kind::npy) {
        std::vector<float> v(static_cast<std::size_t>(nx) * ny);
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j) v[static_cast<std::size_t>(i) * ny + j] = f.values.at(i, j);
        write_npy_f32(path, {nx, ny}, v.data());
    } else {
        write_vti(path, grid_of(f.mesh), 1, "values", [&](int i, int j, int, int) { return f.values.at(i, j); });
    }
}

void export_signal(const std::string& path, const Ftn3D& f) {
    Kind k = kind_of(path);
    int nx = f.values.nx, ny = f.values.ny, nz = f.values.nz;
    if (k == Kind::npy) {
        std::vector<float> v(static_cast<std::size_t>(nx) * ny * nz);
        std::size_t p = 0;
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j)
                for (int kk = 0; kk < nz; ++kk) v[p++] = f.values.at(i, j, kk);
        write_npy_f32(path, {nx, ny, nz}, v.data());
    } else {
        write_vti(path, grid_of(f.mesh), 1, "values", [&](int i, int j, int kk, int) { return f.values.at(i, j, kk); });
    }
}

void export_signal(const std::string& path, const Vf2D& f) {
    Kind k = kind_of(path);
    int nx = f.vectors.nx, ny = f.vectors.ny;
    if (k == Kind::npy) {
        std::vector<float> v(static_cast<std::size_t>(nx) * ny * 2);
        for (std::size_t p = 0; p < static_cast<std::size_t>(nx) * ny; ++p) {
            v[2 * p] = f.vectors.data[p].x;
            v[2 * p + 1] = f.vectors.data[p].y;
        }
        write_npy_f32(path, {nx, ny, 2}, v.data());
    } else {
        write_vti(path, grid_of(f.mesh), 2, "velocity", [&](int i, int j, int, int c) {
            const Vec2& w = f.vectors.at(i, j);
            return c == 0 ? w.x : w.y;
        });
    }
}

void export_signal(const std::string& path, const Vf3D& f) {
    Kind k = kind_of(path);
    int nx = f.mesh.nx, ny = f.mesh.ny, nz = f.mesh.nz;
    if (k == Kind::npy) {
        std::vector<float> v(static_cast<std::size_t>(f.vectors.count) * 3);
        for (int p = 0; p < f.vectors.count; ++p) {
            v[3 * static_cast<std::size_t>(p)] = f.vectors.data[p].x;
            v[3 * static_cast<std::size_t>(p) + 1] = f.vectors.data[p].y;
            v[3 * static_cast<std::size_t>(p) + 2] = f.vectors.data[p].z;
        }
        write_npy_f32(path, {nx, ny, nz, 3}, v.data());
    } else {
        write_vti(path, grid_of(f.mesh), 3, "velocity", [&](int i, int j, int kk, int c) {
            const Vec3& w = f.at(i, j, kk);
            return c == 0 ? w.x : (c == 1 ? w.y : w.z);
        });
    }
}

void export_tags(const std::string& path, const Ftn3DLocal& f) {
    if (!ends_with(path, ".npy")) throw FileError(path + ": tags are written as .npy");
    write_npy_u8(path, {f.tags.nx, f.tags.ny, f.tags.nz}, f.tags.data);
}

}  // namespace lumenfold
