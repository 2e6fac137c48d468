#!/usr/bin/env bash
# Installs what planefx needs to build, test and run on Debian 12.
# As root it installs the missing packages with apt-get; as another user it
# prints the command to run and stops.
#
#   scripts/setup.sh           what the build, the tests and the demo need
#   scripts/setup.sh bench     that, and the peers of bench/compare_peers.sh
#   scripts/setup.sh windows   that, and what the Windows builds need (the
#                              MinGW-w64 cross-compilers, and Wine to run
#                              their tests, with the i386 architecture for
#                              32-bit Wine)
#   scripts/setup.sh editors   that, and the editors whose panels the
#                              effects appear in (Kdenlive, Shotcut, GEGL's
#                              operations for GIMP), with the tools their
#                              tests use
#   scripts/setup.sh python    that, and what building the Python package
#                              as a wheel and rendering on a Dask cluster need
#   scripts/setup.sh wasm      that, and the WebAssembly toolchain and the
#                              browser of the playground's tests
#
# Groups combine: scripts/setup.sh editors python installs both.
#
# The Windows packages are optional: when they cannot be installed it says
# so and succeeds, and scripts/test.sh skips the Windows builds.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  groff-base                         # renders the manual page in its test
  gcc-multilib g++-multilib          # the 32-bit build
  clang                              # the Clang build
  clang-format git                   # the format check of scripts/test.sh
  libclang-rt-14-dev                 # the fuzz targets (libFuzzer)
  googletest libgtest-dev libbenchmark-dev bison
  libmpfr-dev                        # the tests' correctly rounded references (tests/common/correctly_rounded.h)
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libcli11-dev
  ffmpeg                             # makes the host's video test fixtures; a frei0r host
  frei0r-plugins-dev                 # frei0r.h, for the frei0r plug-ins
  melt gstreamer1.0-tools            # the other two frei0r hosts the tests run
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  pybind11-dev python3-dev python3-numpy python3-pytest   # the Python package
)
windows_packages=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386)

windows=false
for arg in "$@"; do
  case "$arg" in
    # The peers of bench/compare_peers.sh; no test needs them.
    bench) packages+=(imagemagick libopencv-dev gmic libvips-dev) ;;
    windows) windows=true ;;
    editors) packages+=(kdenlive shotcut qtdeclarative5-dev-tools gegl libgegl-dev xvfb xauth) ;;
    python) packages+=(python3-distributed python3-setuptools python3-wheel python3-build python3-pip python3-venv python3-pybind11) ;;
    wasm) packages+=(emscripten nodejs npm chromium) ;;
    *) echo "usage: scripts/setup.sh [bench] [windows] [editors] [python] [wasm]" >&2; exit 2 ;;
  esac
done

# The packages among the arguments that are not installed.
not_installed() {
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "$p"
    fi
  done
}

mapfile -t missing < <(not_installed "${packages[@]}")
missing_windows=()
if $windows; then
  mapfile -t missing_windows < <(not_installed "${windows_packages[@]}")
fi

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_windows[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "planefx needs these Debian packages, which are not installed:" >&2
    echo "  ${missing[*]}" >&2
    echo "Install them as root, then run this command again:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "The Windows builds need these Debian packages, which are not installed:" >&2
  echo "  ${missing_windows[*]}" >&2
  echo "To build and test them, install them as root:" >&2
  echo "  sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install -y ${missing_windows[*]}" >&2
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing_windows[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
if ! apt-get update -qq && [ ${#missing[@]} -eq 0 ]; then
  echo "Could not update the package lists: the Windows builds will be skipped." >&2
  exit 0
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_windows[@]} -gt 0 ]; then
  echo "Installing for the Windows builds: ${missing_windows[*]}" >&2
  if ! apt-get install -y -qq --no-install-recommends "${missing_windows[@]}"; then
    echo "Could not install ${missing_windows[*]}: the Windows builds will be skipped." >&2
  fi
fi
