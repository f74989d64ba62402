// Writing signals to files other tools read: .npy (shape (nx), (nx, ny) or (nx, ny, nz),
// element [i][j][k] is node (i, j, k); vector fields add a last axis of 2 or 3) or .vti
// (origin and spacing from the mesh). The format follows the path's extension; anything
// else is a FileError naming the path.
#pragma once

#include "model/signals.h"

#include <string>

namespace lumenfold {

void export_signal(const std::string& path, const Ftn1D& f);
void export_signal(const std::string& path, const Ftn2D& f);
void export_signal(const std::string& path, const Ftn3D& f);
void export_signal(const std::string& path, const Vf2D& f);
void export_signal(const std::string& path, const Vf3D& f);
// Tags of a band function, as a uint8 .npy of shape (nx, ny, nz).
void export_tags(const std::string& path, const Ftn3DLocal& f);

// True when the path ends in .npy or .vti.
bool is_export_path(const std::string& path);

}  // namespace lumenfold
