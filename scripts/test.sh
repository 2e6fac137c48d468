#!/usr/bin/env bash
# Installs what is missing, checks that every C and C++ file is formatted
# as .clang-format says (format), then builds, with warnings as errors, and
# runs the test suite in every variant: GCC (default, which alone also runs
# the exhaustive checks and builds the benchmarks), 32-bit with SSE2
# arithmetic (m32), ASan+UBSan
# (sanitize), Clang (clang), GCC for this processor (native), and the
# Windows modules for 32- and 64-bit Windows (mingw32, mingw64: their
# export checks and the digest program under Wine), then the fuzz targets
# (fuzz: Clang, ASan+UBSan, each run once on each of its seeds), and
# WebAssembly (wasm: Emscripten; the digest corpus under Node.js, and the
# playground of web/ in headless Chromium, whose pixels must be those of
# the default build's fxhost and frei0r plug-ins, built first if need be).
# Every variant must give the same digests for the fixed corpus
# (tests/toolchains/).
#
#   scripts/test.sh [VARIANT...]     only these variants, in this order
#   PLANEFX_JOBS=N scripts/test.sh   N parallel jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."

variants=(format default m32 sanitize clang native mingw32 mingw64 fuzz wasm)
if [ $# -gt 0 ]; then variants=("$@"); fi
# The package groups of scripts/setup.sh that the chosen variants need: the
# default variant alone runs the editors' and the Python package's tests.
groups=()
case " ${variants[*]} " in *" mingw"*) groups+=(windows) ;; esac
case " ${variants[*]} " in *" default "*) groups+=(editors python) ;; esac
case " ${variants[*]} " in *" wasm "*) groups+=(wasm) ;; esac
scripts/setup.sh "${groups[@]}"

jobs=${PLANEFX_JOBS:-$(nproc)}

# What a Windows variant needs beyond the rest: its cross-compiler and Wine.
windows_packages() {
  case $1 in
    mingw32) echo g++-mingw-w64-i686 wine wine32:i386 ;;
    mingw64) echo g++-mingw-w64-x86-64 wine wine64 ;;
  esac
}

# Every variant runs, whatever became of the ones before it; the summary
# at the end says how each went, and the exit status is 1 when any failed.
summary=()
failed=()
for preset in "${variants[@]}"; do
  missing=()
  for p in $(windows_packages "$preset"); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "=== $preset: SKIPPED: ${missing[*]} not installed (as root, scripts/setup.sh windows installs them) ===" >&2
    summary+=("$preset: skipped (${missing[*]} not installed)")
    continue
  fi
  echo "=== $preset ===" >&2
  start=$SECONDS
  result=passed
  if [ "$preset" = format ]; then
    # Every C and C++ file as .clang-format lays it out.
    git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror || result="FAILED (files not formatted: clang-format -i them)"
    case $result in passed*) ;; *) failed+=("$preset") ;; esac
    summary+=("$preset: $result ($((SECONDS - start)) s)")
    continue
  fi
  if [ "$preset" = wasm ] && ! { cmake --preset default >/dev/null &&
    cmake --build --preset default -j "$jobs" --target planefx_programs; }; then
    # The browser tests compare the page with fxhost and the plug-ins.
    result="FAILED to build the default build's programs"
  elif ! cmake --preset "$preset" >/dev/null; then
    result="FAILED to configure"
  elif ! cmake --build --preset "$preset" -j "$jobs"; then
    result="FAILED to build"
  fi
  built=$SECONDS
  if [ "$result" = passed ]; then
    ctest --preset "$preset" -j "$jobs" || result="FAILED its tests"
    result+=" (build $((built - start)) s, tests $((SECONDS - built)) s)"
  else
    result+=" (after $((built - start)) s)"
  fi
  case $result in passed*) ;; *) failed+=("$preset") ;; esac
  summary+=("$preset: $result")
done
echo "=== summary ===" >&2
printf '%s\n' "${summary[@]}" >&2
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
