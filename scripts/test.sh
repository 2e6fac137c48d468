#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite three
# times: native, 32-bit (SSE2 arithmetic) and under ASan+UBSan; then builds
# the fuzz targets (Clang, ASan+UBSan) and runs each for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
variants=(default m32 sanitize fuzz)
if [ $# -gt 0 ]; then variants=("$@"); fi

for preset in "${variants[@]}"; do
  echo "=== $preset ===" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
