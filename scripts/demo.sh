#!/usr/bin/env bash
# The first command of the README: installs what is missing, builds fxhost
# and the five modules, and renders the demo gallery (default ./gallery).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target fxhost -j "$(nproc)"
build/bin/fxhost demo "${1:-gallery}"
