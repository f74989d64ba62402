/*
 * Turns the text of mesh fields into numbers, and those numbers into meshes. Each field passes
 * through atof_c and is then narrowed to float or to a clamped int; from_text gathers the nine
 * results and the mesh builders hand them on unchecked.
 */
#include "model/field_text.h"

#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace lumenfold {

double atof_c(const char* s) {
    if (!s) return 0.0;
    // Built on the first call and kept for the life of the process. If that one attempt fails, the
    // null stays, and every call falls back to atof.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!c_locale) return std::atof(s);
    return strtod_l(s, nullptr, c_locale);
}

float field_number(const char* s) { return static_cast<float>(atof_c(s)); }

int field_count(const char* s) {
    double v = atof_c(s);
    if (std::isnan(v)) return 0;
    // The limits are tested while v is still a double, because casting an out-of-range value to
    // int is undefined: "3e9" gives 2147483647, "-7.9" gives -7.
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

MeshFields MeshFields::from_text(const char* x_from, const char* x_to, const char* x_size, const char* y_from,
                                 const char* y_to, const char* y_size, const char* z_from, const char* z_to,
                                 const char* z_size) {
    MeshFields f;
    f.x_from = field_number(x_from);
    f.x_to = field_number(x_to);
    f.x_size = field_count(x_size);
    f.y_from = field_number(y_from);
    f.y_to = field_number(y_to);
    f.y_size = field_count(y_size);
    f.z_from = field_number(z_from);
    f.z_to = field_number(z_to);
    f.z_size = field_count(z_size);
    return f;
}

Mesh1D mesh1d_from(const MeshFields& f) { return Mesh1D(f.x_size, f.x_from, f.x_to, 0); }
Mesh2D mesh2d_from(const MeshFields& f) { return Mesh2D(f.x_size, f.y_size, f.x_from, f.x_to, f.y_from, f.y_to, 0); }
Mesh3D mesh3d_from(const MeshFields& f) {
    return Mesh3D(f.x_size, f.y_size, f.z_size, f.x_from, f.x_to, f.y_from, f.y_to, f.z_from, f.z_to, 0);
}

}  // namespace lumenfold
