#!/usr/bin/env bash
# A long monkey run against the sanitizer build of ./test.sh:
#   scripts/monkey-long.sh [SEEDS] [ACTIONS]     (default 10 seeds of 3000 actions)
# Prints one line per seed and a closing "N passed, N failed" line.
set -uo pipefail
cd "$(dirname "$0")/.."
seeds=${1:-10}
actions=${2:-3000}
bin=build-test/tests/monkey/monkey_test
[ -x "$bin" ] || { echo "build the tests first: ./test.sh" >&2; exit 2; }
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0  # see test.sh
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
dri=$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -1)
[ -n "$dri" ] && export LD_PRELOAD=$dri
log=$(mktemp -d)
pass=0 fail=0
for s in $(seq 1 "$seeds"); do
  start=$(date +%s)
  if (cd "$log" && LUMENFOLD_MONKEY_SEED=$s LUMENFOLD_MONKEY_ACTIONS=$actions timeout 3600 "$OLDPWD/$bin" >"$log/seed$s.log" 2>&1); then
    pass=$((pass + 1)); verdict=ok
  else
    fail=$((fail + 1)); verdict="FAILED (see $log/seed$s.log)"
  fi
  echo "seed $s: $(grep -o 'monkey:.*' "$log/seed$s.log" | head -1) in $(( $(date +%s) - start )) s: $verdict"
done
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
