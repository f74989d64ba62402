// Panel fields are plain text converted only when used: numbers as the C library's atof
// reads them in the "C" locale (whatever locale the process has set, "0.5" reads as 0.5),
// and sample counts as that value truncated toward zero. Every text converts: no number
// reads as 0, NaN gives 0, and counts beyond the int range saturate so that the mesh
// checks can refuse them instead of converting an out-of-range float.
#pragma once

namespace lumenfold {

// strtod in the "C" locale: leading white space, decimal and hexadecimal forms, inf and
// nan; the longest prefix that forms a number, 0 when there is none (or s is null).
double atof_c(const char* s);
// A coordinate field: atof_c rounded to float.
float field_number(const char* s);
// A count field: atof_c truncated toward zero, NaN as 0, saturated to the int range.
int field_count(const char* s);

}  // namespace lumenfold
