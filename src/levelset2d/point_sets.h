// The built-in 2D point sets of the level-set panel: "Triangle 2D" (1, 0), (-1, 0),
// (0, 1.732) and "Rectangle 2D" (1, 1), (-1, 1), (-1, -1), (1, -1), appended in that order
// to an empty Pts2D named after the set. The third triangle vertex is the float nearest
// 1.732, not the square root of 3.
#pragma once

#include "model/signals.h"

#include <memory>

namespace lumenfold {

// Names of the sets in the order of the panel's "Point set : " combo box.
constexpr const char* point_set_names[] = {"Triangle 2D", "Rectangle 2D"};
constexpr int point_set_count = 2;

// [in] index: 0 "Triangle 2D", 1 "Rectangle 2D". Returns nullptr for any other index.
std::unique_ptr<Pts2D> make_point_set(int index);
// [in] name: exactly "Triangle 2D" or "Rectangle 2D". Returns nullptr for anything else.
std::unique_ptr<Pts2D> make_point_set(const char* name);

}  // namespace lumenfold
