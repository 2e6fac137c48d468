#!/usr/bin/env bash
# Installs what planefx needs to build, test and run on Debian 12.
# As root it installs the missing packages with apt-get; as another user it
# prints the command to run and stops.
#
#   scripts/setup.sh          what the build, the tests and the demo need
#   scripts/setup.sh bench    that, and the peers of bench/compare_peers.sh
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  gcc-multilib g++-multilib          # the 32-bit build
  clang libclang-rt-14-dev           # the fuzz targets (libFuzzer)
  googletest libgtest-dev libbenchmark-dev bison
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libcli11-dev
  ffmpeg                             # makes the host's video test fixtures; a frei0r host
  frei0r-plugins-dev                 # frei0r.h, for the frei0r plug-ins
  melt gstreamer1.0-tools            # the other two frei0r hosts the tests run
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  pybind11-dev python3-dev python3-numpy python3-pytest   # the Python package
)
case "${1:-}" in
  "") ;;
  bench) packages+=(imagemagick) ;;  # the polar unwrap's peer; no test needs it
  *) echo "usage: scripts/setup.sh [bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "planefx needs these Debian packages, which are not installed:" >&2
  echo "  ${missing[*]}" >&2
  echo "Install them as root, then run this command again:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
