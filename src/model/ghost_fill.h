// Ghost-cell fill: linear extrapolation of the three ghost layers of a padded array, so
// that difference stencils at border nodes read values that continue the slope. Axes are
// filled in the order x, y, z; later axes include the ghosts of earlier ones, so edges and
// corners are extrapolated too. Interior cells are never written.
//
// An axis with a single interior cell extrapolates as a constant (every ghost of the line
// equals that cell); an axis with no interior cell gets 0 in its ghosts. Nothing outside
// the array is read.
#pragma once

#include "model/arrays.h"

namespace lumenfold {

void fill_ghosts(PaddedArray2D& a);
void fill_ghosts(PaddedArray3D& a);

}  // namespace lumenfold
