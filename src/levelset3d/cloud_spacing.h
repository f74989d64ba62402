// How finely a point cloud samples its surface, from the distances of its points to their
// nearest neighbours: the mesh spacing below which the band distance of the cloud leaves
// holes that fast tagging cannot close. Used to tell the user what mesh would work.
#pragma once

#include "model/vec.h"
#include "model/work_context.h"

#include <vector>

namespace lumenfold {

// The distance from every point to its nearest other point (0 for a duplicate), in the
// order of the points; an empty result for fewer than two points. Bucketed in a uniform
// grid, so about linear in the number of points for surface samples. The points are
// looked at in chunks over the context's threads (the same result with any count); the
// interrupter is asked every chunk, and a stop throws Cancelled.
std::vector<float> nearest_neighbour_distances(const Vec3Array& points, const WorkContext& ctx = serial_context());

// The smallest mesh spacing at which the band of the cloud should close over its gaps
// (with the closing of fast tagging, up to 2.5 spacings): 0.7 times the 99th percentile of
// the nearest-neighbour distances. On random samples of a sphere the inside is found from
// about 0.6 times that percentile up, at every spacing tried. 0 for fewer than two points.
float suggested_spacing(const Vec3Array& points, const WorkContext& ctx = serial_context());

}  // namespace lumenfold
