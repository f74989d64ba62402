// The C library's atof as the "C" locale reads numbers, whatever locale the process has
// set (a GUI toolkit typically sets the user's, where "0.5" may read as 0).
#pragma once

namespace lumenfold {

// strtod in the "C" locale: leading white space, decimal and hexadecimal forms, inf and
// nan; the longest prefix that forms a number, 0 when there is none.
double atof_c(const char* s);

}  // namespace lumenfold
