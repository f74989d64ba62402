#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, with the libFuzzer targets) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test
export CC=clang-14 CXX=clang++-14
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMENFOLD_SANITIZE=ON -DLUMENFOLD_FUZZ=ON -DLUMENFOLD_TESTS=ON -DLUMENFOLD_WERROR=ON
jobs=${LUMENFOLD_JOBS:-$(nproc)}
cmake --build build-test -j"$jobs"
# intercept_tls_get_addr=0: glibc (2.25 and later) allocates each thread's dynamic TLS
# blocks with malloc, and the leak checker of clang 14-16 still guesses their bounds from
# the header glibc 2.19 put before them whenever a block happens to start 16 bytes into a
# page. It then reads a bogus range out of the heap and its exit-time scan crashes
# ("Tracer caught signal 11"), depending on the heap's layout, i.e. on the lengths of
# paths and names (seen with Mesa's driver loaded for --png). Without the guess the
# blocks are ordinary heap blocks, scanned like every other one, so no leak is hidden.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
# One X server for every GUI test (Mesa's software renderer; a 24-bit screen, or GLX fails).
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
    for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
    export DISPLAY=:$n
    break
  done
fi
cd build-test
ctest --output-on-failure -j"$jobs" --timeout 900
