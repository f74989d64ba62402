/*
 * Parses numbers through its own locale object, leaving the process locale unchanged.
 */
#include "expr/c_number.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace lumenfold {

double atof_c(const char* s) {
    if (!s) return 0.0;
    // Created once, on the first non-null call, and never freed.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!c_locale) return std::atof(s);
    return strtod_l(s, nullptr, c_locale);
}

}  // namespace lumenfold
