#!/usr/bin/env bash
# Installs what is missing, builds a Release build and starts Lumenfold in the folder
# that holds the sample point cloud dinosaur.pts.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENFOLD_TESTS=OFF
cmake --build build -j"$(nproc)"
cd build/run
if [ -x ../src/app/lumenfold ]; then
  exec ../src/app/lumenfold "$@"
fi
../cli/lumenfold-cli --help
