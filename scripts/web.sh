#!/usr/bin/env bash
# Builds the playground (web/: every effect in WebAssembly, in a page) and
# serves it on this machine alone, for a browser here:
#
#   scripts/web.sh [PORT]      http://127.0.0.1:PORT/ (default 8080)
#
# Installs what is missing first (as root; scripts/setup.sh wasm: Emscripten
# and Node.js). The page is static files, build-wasm/web/, which any web
# server can serve; opened as a file the browser would not start its worker.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-8080}
case $port in
  '' | *[!0-9]*) echo "usage: scripts/web.sh [PORT]  (PORT: a number, default 8080)" >&2; exit 2 ;;
esac
scripts/setup.sh wasm
cmake --preset wasm >/dev/null
cmake --build --preset wasm --target planefx_page
echo "The playground: http://127.0.0.1:$port/ (Ctrl-C stops it)" >&2
exec /usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 --directory build-wasm/web
