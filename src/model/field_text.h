// Panel fields are plain text converted only when used: numbers as the C library's atof
// reads them in the "C" locale (whatever locale the process has set, "0.5" reads as 0.5),
// and sample counts as that value truncated toward zero. Every text converts: no number
// reads as 0, NaN gives 0, and counts beyond the int range saturate so that the mesh
// checks can refuse them instead of converting an out-of-range float.
#pragma once

#include "model/mesh.h"

namespace lumenfold {

// strtod in the "C" locale: leading white space, decimal and hexadecimal forms, inf and
// nan; the longest prefix that forms a number, 0 when there is none (or s is null).
double atof_c(const char* s);
// A coordinate field: atof_c rounded to float.
float field_number(const char* s);
// A count field: atof_c truncated toward zero, NaN as 0, saturated to the int range.
int field_count(const char* s);

// The nine mesh fields of a panel as numbers: the one conversion from the fields to the
// meshes of the three panels ("Generate Data", the 2D and the 3D level sets), which the
// commands fill from their --x/--y/--z axes.
struct MeshFields {
    float x_from = 0, x_to = 0, y_from = 0, y_to = 0, z_from = 0, z_to = 0;
    int x_size = 0, y_size = 0, z_size = 0;

    // The panel's conversion of its edit texts (null counts as empty): ends by
    // field_number, sizes by field_count. Nothing is validated here; the steps refuse
    // the meshes they cannot use.
    static MeshFields from_text(const char* x_from, const char* x_to, const char* x_size, const char* y_from,
                                const char* y_to, const char* y_size, const char* z_from = nullptr,
                                const char* z_to = nullptr, const char* z_size = nullptr);
};

// The node meshes (cell_centered 0) of the fields: x; x and y; x, y and z.
Mesh1D mesh1d_from(const MeshFields& f);
Mesh2D mesh2d_from(const MeshFields& f);
Mesh3D mesh3d_from(const MeshFields& f);

}  // namespace lumenfold
