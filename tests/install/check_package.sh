#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what the install adds for other
# programs: the sample cloud under share/lumenfold/, the man page, the AppStream metainfo
# (validated when appstreamcli is there), and the CMake package: a small project finds it
# with find_package(Lumenfold), links the numeric libraries and gives the same band
# distance as lumenfold-cli.
# usage: check_package.sh BUILD_DIR SOURCE_DIR CXX_COMPILER
set -euo pipefail
build=$1 source=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in share/lumenfold/dinosaur.pts share/metainfo/io.github.lumenfold.Lumenfold.metainfo.xml \
         lib/cmake/Lumenfold/LumenfoldConfig.cmake include/lumenfold/levelset3d/interpolation3d_steps.h; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
if command -v help2man >/dev/null; then
  [ -e "$prefix/share/man/man1/lumenfold-cli.1" ] || { echo "missing after install: the man page" >&2; exit 1; }
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$prefix/share/metainfo/io.github.lumenfold.Lumenfold.metainfo.xml"
fi
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer" "$prefix/share/lumenfold/dinosaur.pts" "$work/mine.npy"
"$prefix/bin/lumenfold-cli" distance3d --points "$prefix/share/lumenfold/dinosaur.pts" \
    --x -1:1:16 --y -1:1:16 --z -1:1:16 --out "$work/cli.npy"
cmp "$work/mine.npy" "$work/cli.npy" || { echo "the package's distance differs from the CLI's" >&2; exit 1; }
echo "package OK"
