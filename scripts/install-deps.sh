#!/usr/bin/env bash
# Installs the Debian packages the project needs that are missing.
# usage: scripts/install-deps.sh run|test|bench
set -euo pipefail
what=${1:-run}
pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev libqt6opengl6-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0
      zlib1g-dev fonts-dejavu-core help2man)
case "$what" in
  run) ;;
  test) pkgs+=(clang-14 libclang-rt-14-dev libgtest-dev googletest xvfb xauth desktop-file-utils python3 python3-numpy libpng-dev
        python3-vtk9) ;;
  bench) pkgs+=(libbenchmark-dev libgtest-dev googletest libmuparser-dev libopenvdb-dev python3-numpy python3-numexpr python3-scipy python3-skimage python3-scikit-fmm python3-vtk9) ;;
  *) echo "usage: $0 run|test|bench" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
