#!/usr/bin/env bash
# The test command (what CI runs) from fresh clones at three paths of different lengths:
#   scripts/ci-from-clones.sh [REV]      (default HEAD of this checkout)
# Paths and names move the heap's layout and so catch faults that show only at some
# lengths (the leak checker's exit-time scan once crashed for some output names only).
# Each clone builds from nothing; set LUMENFOLD_JOBS to cap the build and test jobs.
# Prints one line per clone; exit status 0 only when all three passed. Logs of failed
# clones are kept and named.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
rev=$(git -C "$src" rev-parse "${1:-HEAD}") || exit 2
base=$(mktemp -d "${TMPDIR:-/tmp}/lf.XXXXXX")
clones=(
  "$base/c"
  "$base/a-clone-at-a-path-of-middling-length"
  "$base/a/much/longer/path/with/many/folders/so/that/every/file/name/the/tests/make/is/longer/still"
)
failed=0
for dir in "${clones[@]}"; do
  mkdir -p "$(dirname "$dir")"
  git clone -q --no-hardlinks "$src" "$dir" && git -C "$dir" checkout -q "$rev" || { echo "cannot clone into $dir"; exit 2; }
  start=$(date +%s)
  if (cd "$dir" && ./test.sh) >"$dir.log" 2>&1; then
    echo "passed  ($(( $(date +%s) - start )) s) $dir"
    rm -rf "$dir" "$dir.log"
  else
    echo "FAILED  ($(( $(date +%s) - start )) s) $dir   log: $dir.log"
    grep -E "tests passed|Failed|\*\*\*" "$dir.log" | tail -15
    failed=1
  fi
done
[ "$failed" = 0 ] && rm -rf "$base"
exit "$failed"
