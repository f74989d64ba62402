// Triangle meshes as binary little-endian PLY 1.0: an element "vertex" with float x, y, z
// and float nx, ny, nz, and an element "face" with a "vertex_indices" list (uchar count,
// int indices). Readable by ParaView, MeshLab, Blender, trimesh, Open3D and plyfile.
#pragma once

#include "model/vec.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumenfold {

struct TriangleMesh {
    std::vector<Vec3> vertices;
    std::vector<Vec3> normals;  // one per vertex, or empty
    std::vector<std::array<std::int32_t, 3>> faces;
};

// Welds a triangle soup (three positions and normals per triangle, in order) into a
// mesh: vertices with bit-identical positions (0 and -0 alike) become one, listed in
// order of first appearance with the normal of that first appearance; face t is
// triangle t.
TriangleMesh weld_exact(const std::vector<Vec3>& positions, const std::vector<Vec3>& normals);

// Throws FileError naming the path when the file cannot be written, or when the mesh has
// more vertices than an int index can name.
void write_ply(const std::string& path, const TriangleMesh& mesh);

// Reads what write_ply writes (binary little-endian, float vertex properties, uchar/int
// face lists; other element and property layouts are a FileError).
TriangleMesh read_ply(const std::string& path);

}  // namespace lumenfold
