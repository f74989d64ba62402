// Zero level sets as closed, outward triangle meshes (binary PLY), vertices in mesh
// coordinates. Unlike the view, which draws a band function over its band cells only, the
// export contours every cell whose eight corners carry a signed value, so a closed cloud
// gives a closed surface. Faces are wound counter-clockwise seen from the positive side
// (their right-hand normals and the vertex normals point toward values above zero), each
// grid edge's vertex is shared by the cells around it, and the triangles that snapping a
// vertex onto a node within 0.00001 of zero collapses are left out, so the surface is
// manifold.
#pragma once

#include "io/ply.h"
#include "model/signals.h"
#include "model/work_context.h"

#include <string>

namespace lumenfold {

// interrupter (optional, borrowed): asked every few thousand cells; Cancelled when it says
// stop, before anything is written.

// The zero level over every cell with finite corners.
TriangleMesh zero_level_mesh(const Ftn3D& f, Interrupter* interrupter = nullptr);
// A band function: every cell with finite corners once Fast Tagging has signed it (far
// nodes then hold the band limit with their side's sign); the band cells only otherwise.
TriangleMesh zero_level_mesh(const Ftn3DLocal& f, Interrupter* interrupter = nullptr);

void write_zero_isosurface_ply(const std::string& path, const Ftn3D& f, Interrupter* interrupter = nullptr);
void write_band_isosurface_ply(const std::string& path, const Ftn3DLocal& f, Interrupter* interrupter = nullptr);

}  // namespace lumenfold
