// Point clouds in the formats users bring, recognised by their content (the extension
// only decides between formats that carry no signature):
// - .pts: little-endian int32 count N, then N x (x, y, z) float32 (model/point_file.h);
// - NumPy .npy: shape (N, 2) or (N, 3), float32 or float64 of either byte order (integer
//   types too), C or Fortran order;
// - XYZ/CSV text: numbers separated by blanks or commas, '#' starts a comment, one optional
//   header line (which may name the x, y, z columns), extra columns ignored; a first line
//   holding only the point count (as Leica's text .pts writes) counts as the header;
// - PLY, ASCII or binary of either byte order: the "vertex" element's x, y (and z) of any
//   float or integer type; faces and other properties are skipped.
// Coordinates are converted to float as a C cast does (float64 and text go through double),
// so the same points as float32 give bit-identical clouds in every format. A file in a
// format not read here is refused with a message naming what it looks like.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/vec.h"

namespace lumenfold {

enum class PointFormat { Pts, Npy, Text, Ply };

// "a .pts file", "a NumPy .npy file", "an XYZ/CSV text file", "a PLY file".
const char* point_format_name(PointFormat f);

struct PointCloud {
    PointFormat format = PointFormat::Pts;
    int dims = 3;               // coordinates per point: 2 (x, y) or 3 (x, y, z)
    std::vector<float> coords;  // point-major: point p's coordinate c at p * dims + c
    int count() const { return static_cast<int>(coords.size() / static_cast<std::size_t>(dims)); }
};

// Parses a whole file held in memory; `what` names it in messages and `what`'s extension
// (any case) is used only when the content has no signature. Every coordinate is finite
// and the count fits an int, or FileError says why not ("<what>: line 7: 'abc' is not a
// number", "<what>: this looks like a PNG picture, not a point cloud ...").
PointCloud parse_point_cloud(const char* bytes, std::size_t size, const std::string& what);

// Reads the file at `path` whole (one read) and parses it; FileError when it cannot be read.
PointCloud read_point_cloud(const std::string& path);

// Picks coordinates for a command that works in `dims` dimensions. `columns` is empty or
// names the columns to keep, e.g. "x,y" or "x,z" (only for dims = 2). A 3D cloud for a 2D
// command needs `columns`; a 2D cloud for a 3D command is an error; messages name `what`.
std::vector<float> select_point_columns(const PointCloud& cloud, int dims, const std::string& columns,
                                        const std::string& what);

// A whole cloud as 3D points (FileError for a 2D cloud).
void read_points_3d(const std::string& path, Vec3Array& out);

}  // namespace lumenfold
