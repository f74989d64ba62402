// Our own sample point clouds, deterministic for a given seed (the generator is a fixed
// 64-bit mixer, not a library distribution, so every platform makes the same points):
// - "dinosaur": a closed surface made as a smooth union of ellipsoids and capsules (body,
//   neck, head, tail, four legs), sampled near-uniformly by area: points drawn uniformly in
//   a thin shell around the surface are projected onto it along the gradient.
// - "sphere": radius 0.7 about the origin, uniform by area.
// - "torus": major radius 0.6, minor radius 0.25, axis z, uniform by area.
// Every cloud lies inside [-0.95, 0.95]^3.
#pragma once

#include "model/vec.h"

#include <cstdint>
#include <string>

namespace lumenfold {

// True for the names make_cloud knows.
bool is_cloud_shape(const std::string& shape);
// [out] out: exactly `count` points (count >= 0). Throws std::invalid_argument for an
// unknown shape or a negative count.
void make_cloud(const std::string& shape, int count, std::uint64_t seed, Vec3Array& out);
// The signed distance (approximate, negative inside) of the dinosaur, for tests.
float dinosaur_field(float x, float y, float z);

}  // namespace lumenfold
