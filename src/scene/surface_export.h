// Zero isosurfaces as triangle meshes (binary PLY), exactly as the view draws them: one
// face per emitted triangle, in emission order, vertices in mesh coordinates.
#pragma once

#include "model/signals.h"

#include <string>

namespace lumenfold {

// The zero isosurface of a 3D function, as its level-zero drawing emits it.
void write_zero_isosurface_ply(const std::string& path, Ftn3D& f);
// The zero isosurface of a band function, band cells only.
void write_band_isosurface_ply(const std::string& path, Ftn3DLocal& f);

}  // namespace lumenfold
