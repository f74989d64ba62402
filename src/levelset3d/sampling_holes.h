// The widest hole a point cloud leaves in the surface it samples, and the warning the
// level-set pipeline gives when a mesh is too fine to bridge it.
//
// The measure: empty circles through samples. For every sample and each pair of its 8
// nearest neighbours, the circle through the three lies in the surface (to within its
// curvature); when the ball on that circle holds no other sample, the circle is an empty
// disc of the sampled surface, and the surface inside it is farther from the data than
// anywhere around it. Its diameter is the width of a hole at that sample; the cloud's
// width is the one that all but one sample in a thousand stay under (the very widest
// circles come from neighbours on two sheets of a crease or a thin part, not from holes,
// and one of them changes with the seed of an otherwise equal cloud). A hole's width against
// the mesh spacing is what decides whether Evolve's convection, which pulls each node of the
// zero set toward its nearest sample, keeps the surface across it; the median spacing of the
// samples does not (a fine, mostly dense cloud can still hold a few wide holes).
#pragma once

#include "model/mesh.h"
#include "model/vec.h"
#include "model/work_context.h"

#include <string>

namespace lumenfold {

// The hole width of the cloud (above), in the cloud's units; circles wider than `cap` are
// not looked for. 0 for fewer than three points. Same result with any thread count. Asks
// the context's interrupter every 256 samples and throws Cancelled when it says stop.
float widest_sampling_hole(const Vec3Array& points, float cap, const WorkContext& ctx = default_context());

// Holes wider than this many spacings of the mesh make Evolve's convection pull the surface
// apart between the samples.
// Measured with stable convection after Fast Tagging (Evolve keeps the dinosaur at 96^3,
// width 1.1 spacings; it must be warned at 200^3, 2.2 spacings, and densely sampled spheres,
// 1.2 spacings at 64^3, must not be).
inline constexpr float hole_warning_spacings = 1.6f;

// "the points leave holes of up to 2.1 spacings at this mesh: Evolve will pull the surface
// apart between them; tick smooth, or use a coarser mesh", or empty when the widest hole is
// at most hole_warning_spacings spacings (the largest of dx, dy, dz) of `mesh`.
std::string hole_warning(const Vec3Array& points, const Mesh3D& mesh, const WorkContext& ctx = default_context());

}  // namespace lumenfold
