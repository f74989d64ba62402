#!/usr/bin/env bash
# Runs a table of CLI cases with two builds of lumenfold-cli and compares every output
# file byte for byte, and the exit statuses.
#
#   scripts/compare-cli.sh OLD_CLI NEW_CLI
#
# NEW_EXTRA (environment): extra arguments appended to the new binary's level-set
# commands (levelset2d, levelset3d), e.g. the options that select the method as first
# described when the new build's defaults differ.
# KEEP=1 keeps the working folder; CASES=REGEX runs only the cases whose name matches.
# Exit status 0 when every case matches, 1 otherwise, 2 on a usage error.
set -u

if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
    echo "usage: $0 OLD_CLI NEW_CLI   (both executable)" >&2
    exit 2
fi
OLD=$(realpath "$1")
NEW=$(realpath "$2")
read -r -a EXTRA <<< "${NEW_EXTRA:-}"
FILTER=${CASES:-.}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/compare-cli.XXXXXX")
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$WORK"' EXIT; fi

# Point clouds, made by the old binary (and checked against the new one's below).
mkdir -p "$WORK/clouds"
make_cloud() { "$OLD" make-points "$@" > /dev/null; }
( cd "$WORK/clouds" &&
  make_cloud dinosaur --out dino.pts &&
  make_cloud sphere --out sphere.pts --count 3000 --seed 7 &&
  make_cloud torus --out torus.pts --count 20000 --seed 3 &&
  make_cloud sphere --out few.pts --count 40 --seed 11 ) || { echo "cannot make the clouds" >&2; exit 1; }
C="$WORK/clouds"

# name | kind (plain or levelset) | arguments (outputs are plain names, written in the case folder)
CASES_TABLE=$(cat <<TABLE
points-dino|plain|make-points dinosaur --out p.pts
points-sphere|plain|make-points sphere --out p.pts --count 5000 --seed 5
points-torus|plain|make-points torus --out p.pts --count 777 --seed 9
sample-1d|plain|sample sin(7*x)+x*x --x -2:3:1001 --out s.npy
sample-2d|plain|sample sin(x*y) --x -3:3:257 --y -3:3:131 --out s.npy
sample-2d-vti|plain|sample x*x-y^3+heavi(x) --x -1:1:64 --y -2:1:97 --out s.vti
sample-3d|plain|sample x*x+y*y+z*z-0.5 --x -1:1:41 --y -1:1:37 --z -1:1:29 --out s.npy --surface s.ply
sample-3d-odd|plain|sample sin(x*y)*cos(z)+sqrt(x*x+y*y+z*z) --x -2:2:67 --y -1:3:33 --z 0:1:17 --out s.vti
distance2d-triangle|plain|distance2d --points triangle --x -1:1:101 --y -1:1:101 --out d.npy
distance2d-rect-odd|plain|distance2d --points rectangle --x -1.3:1.1:127 --y -0.9:1.2:61 --out d.vti
distance2d-tiny|plain|distance2d --points triangle --x -1:1:2 --y -1:1:3 --out d.npy
levelset2d-tri|levelset|levelset2d --points triangle --x -1:1:64 --y -1:1:64 --evolve 20 --distance d.npy --velocity v.npy --level l.npy
levelset2d-tri-reinit|levelset|levelset2d --points triangle --x -1:1:97 --y -1:1:65 --evolve 35 --reinit --level l.npy
levelset2d-rect|levelset|levelset2d --points rectangle --x -1:1:151 --y -1:1:149 --evolve 60 --reinit --level l.vti --distance d.vti
levelset2d-rect-none|levelset|levelset2d --points rectangle --x -1.5:1.5:45 --y -1:1:33 --level l.npy
levelset2d-big|levelset|levelset2d --points triangle --x -1:1:601 --y -1:1:513 --evolve 10 --reinit --level l.npy
distance3d-dino|plain|distance3d --points $C/dino.pts --x -1:1:64 --y -1:1:64 --z -1:1:64 --out d.npy --tags t.npy
distance3d-sphere-odd|plain|distance3d --points $C/sphere.pts --x -1.2:1.1:53 --y -1:1.3:41 --z -1.1:1:37 --out d.vti --tags t.npy
distance3d-few|plain|distance3d --points $C/few.pts --x -1:1:17 --y -1:1:19 --z -1:1:23 --out d.npy --tags t.npy
levelset3d-dino|levelset|levelset3d --points $C/dino.pts --x -1:1:80 --y -1:1:80 --z -1:1:80 --out l.npy --tags t.npy
levelset3d-dino-evolve|levelset|levelset3d --points $C/dino.pts --x -1:1:71 --y -1:1:67 --z -1:1:59 --evolve 6 --reinit --out l.npy --tags t.npy --surface s.ply
levelset3d-sphere|levelset|levelset3d --points $C/sphere.pts --x -1.1:1.1:61 --y -1.1:1.1:61 --z -1.1:1.1:61 --evolve 3 --out l.vti
levelset3d-sphere-reinit|levelset|levelset3d --points $C/sphere.pts --x -1:1:45 --y -1:1:51 --z -1:1:47 --reinit --out l.npy --tags t.npy
levelset3d-torus|levelset|levelset3d --points $C/torus.pts --x -1:1:96 --y -1:1:96 --z -0.5:0.5:49 --evolve 4 --reinit --out l.npy --tags t.npy
levelset3d-torus-big|levelset|levelset3d --points $C/torus.pts --x -1:1:160 --y -1:1:160 --z -0.5:0.5:80 --reinit --out l.npy
TABLE
)

run_one() {  # BIN DIR EXTRA... -- ARGS...
    local bin=$1 dir=$2
    shift 2
    local extra=()
    while [ "$1" != -- ]; do extra+=("$1"); shift; done
    shift
    mkdir -p "$dir"
    ( cd "$dir" && "$bin" "$@" "${extra[@]}" > stdout.txt 2> stderr.txt; echo $? > status.txt )
}

failed=0
count=0
while IFS='|' read -r name kind args; do
    [ -n "$name" ] || continue
    [[ $name =~ $FILTER ]] || continue
    count=$((count + 1))
    read -r -a argv <<< "$args"
    run_one "$OLD" "$WORK/$name/old" -- "${argv[@]}"
    if [ "$kind" = levelset ]; then
        run_one "$NEW" "$WORK/$name/new" "${EXTRA[@]}" -- "${argv[@]}"
    else
        run_one "$NEW" "$WORK/$name/new" -- "${argv[@]}"
    fi
    verdict=same
    if ! cmp -s "$WORK/$name/old/status.txt" "$WORK/$name/new/status.txt"; then
        verdict="exit status $(cat "$WORK/$name/old/status.txt") -> $(cat "$WORK/$name/new/status.txt")"
    else
        outputs=0
        for f in "$WORK/$name/old"/* "$WORK/$name/new"/*; do
            base=$(basename "$f")
            case $base in stdout.txt|stderr.txt|status.txt) continue ;; esac
            outputs=$((outputs + 1))
            if [ ! -f "$WORK/$name/old/$base" ] || [ ! -f "$WORK/$name/new/$base" ]; then
                verdict="$base written by one side only"
                break
            fi
            if ! cmp -s "$WORK/$name/old/$base" "$WORK/$name/new/$base"; then
                verdict="$base differs ($(cmp "$WORK/$name/old/$base" "$WORK/$name/new/$base" 2>&1 | head -1))"
                break
            fi
        done
        if [ "$verdict" = same ] && [ "$(cat "$WORK/$name/old/status.txt")" != 0 ]; then
            verdict="same (both failed: $(head -1 "$WORK/$name/old/stderr.txt"))"
        elif [ "$verdict" = same ] && [ "$outputs" -eq 0 ]; then
            verdict="no output written"
        fi
    fi
    case $verdict in
        same*) printf '%-28s %s\n' "$name" "$verdict" ;;
        *) printf '%-28s DIFFERENT: %s\n' "$name" "$verdict"; failed=$((failed + 1)) ;;
    esac
done <<< "$CASES_TABLE"

echo "$count cases, $failed different${NEW_EXTRA:+ (new level-set commands with: $NEW_EXTRA)}"
[ "${KEEP:-0}" = 1 ] && echo "outputs kept in $WORK"
[ "$failed" -eq 0 ]
