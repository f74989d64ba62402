#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that the program, the tool, the icon
# and a valid .desktop entry (category Science) arrive where desktops look for them.
# usage: check_install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/lumenfold bin/lumenfold-cli share/icons/hicolor/scalable/apps/lumenfold.svg \
         share/applications/lumenfold.desktop; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
[ -x "$prefix/bin/lumenfold" ] || { echo "bin/lumenfold is not executable" >&2; exit 1; }
grep -q '^Categories=.*Science;' "$prefix/share/applications/lumenfold.desktop" ||
  { echo "the .desktop entry lacks the Science category" >&2; exit 1; }
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/lumenfold.svg" || { echo "the icon is not an SVG" >&2; exit 1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/lumenfold.desktop"
fi
echo "install layout OK"
