// Cases too heavy for the sanitizer build, which runs every test about ten times slower:
// they run in the Release build (ctest --test-dir build) and are skipped, saying so, in
// the sanitizer build, where a scaled-down case of the same property runs instead.
#pragma once

namespace lumenfold::testing {

#ifdef LUMENFOLD_SANITIZED
inline constexpr bool heavy_cases_run = false;
#else
inline constexpr bool heavy_cases_run = true;
#endif

}  // namespace lumenfold::testing
