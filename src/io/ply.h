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

// As weld_exact, but a position within `tolerance` (on every axis) of an earlier vertex
// becomes that vertex; the earliest such vertex wins. Marching cubes computes a vertex
// shared by neighbouring cells once per cell, in opposite directions along the edge for
// some neighbours, so the copies can differ in the last bits; a tolerance of a few units
// in the last place joins them into one closed surface.
TriangleMesh weld_close(const std::vector<Vec3>& positions, const std::vector<Vec3>& normals, float tolerance);

// A tolerance of about 8 units in the last place of the largest coordinate.
float weld_tolerance(const std::vector<Vec3>& positions);

// Throws FileError naming the path when the file cannot be written, or when the mesh has
// more vertices than an int index can name.
void write_ply(const std::string& path, const TriangleMesh& mesh);

// Reads what write_ply writes (binary little-endian, float vertex properties, uchar/int
// face lists; other element and property layouts are a FileError).
TriangleMesh read_ply(const std::string& path);

}  // namespace lumenfold
