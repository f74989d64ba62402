#include "model/field_text.h"

#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace lumenfold {

double atof_c(const char* s) {
    if (!s) return 0.0;
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!c_locale) return std::atof(s);
    return strtod_l(s, nullptr, c_locale);
}

float field_number(const char* s) { return static_cast<float>(atof_c(s)); }

int field_count(const char* s) {
    double v = atof_c(s);
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

}  // namespace lumenfold
