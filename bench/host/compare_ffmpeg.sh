#!/usr/bin/env bash
# Frames per second of fxhost on a 1080p clip, for each effect with -j 1 and
# -j N, next to the ffmpeg filter a user would otherwise reach for. Both read
# the same FFV1 clip and write raw planar RGB in NUT to /dev/null, so the
# figures compare decoding, the effect and the pixel format work, not an
# encoder.
#
#   bench/host/compare_ffmpeg.sh [FRAMES] [JOBS]    (after building the default preset)
set -euo pipefail
cd "$(dirname "$0")/../.."
frames=${1:-100}
jobs=${2:-$(nproc)}
fxhost=build/bin/fxhost
[ -x "$fxhost" ] || { echo "build fxhost first: cmake --build --preset default" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v "$frames" -c:v ffv1 "$work/clip.mkv"
ffmpeg -v error -f lavfi -i "color=c=black:size=1920x1080" -frames:v 1 \
  -vf "geq=lum='128+100*sin(X/40)*cos(Y/30)':cb=128:cr=128" "$work/map.png"
ffmpeg -v error -f lavfi -i "testsrc=size=1920x1080:rate=25" -frames:v 1 "$work/fg.png"
ffmpeg -v error -f lavfi -i "color=c=gray:size=1920x1080" -frames:v 1 -pix_fmt gray "$work/matte.png"

seconds() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null || return 1; t1=$(date +%s%N); echo $((t1 - t0)); }
fps() { awk -v f="$frames" -v ns="$1" 'BEGIN { printf "%6.1f", f * 1e9 / ns }'; }

fx() { "$fxhost" "$1" -q -j "$2" "${@:3}" --codec rawvideo --format nut "$work/clip.mkv" /dev/null; }
ff() { ffmpeg -v error -y -threads "$jobs" "$@" -pix_fmt gbrp -c:v rawvideo -f nut /dev/null; }

printf '%-12s %9s %9s   %-28s %9s\n' effect "-j 1" "-j $jobs" "ffmpeg peer" fps
row() {
  local name=$1 peer=$2; shift 2
  local args=() ffargs=() sep=0
  for a in "$@"; do
    if [ "$a" = "--" ]; then sep=1; continue; fi
    if [ $sep = 0 ]; then args+=("$a"); else ffargs+=("$a"); fi
  done
  local t1 tn tf
  t1=$(seconds fx "$name" 1 "${args[@]}")
  tn=$(seconds fx "$name" "$jobs" "${args[@]}")
  tf=$(seconds ff "${ffargs[@]}")
  printf '%-12s %9s %9s   %-28s %9s\n' "$name" "$(fps "$t1")" "$(fps "$tn")" "$peer" "$(fps "$tf")"
}

row toneshift "hue=h=120" --hue 85 -- -i "$work/clip.mkv" -vf hue=h=120
row formulatint "geq (one expression)" --red '(r+g+b)/3' --green '(r+g+b)/3' --blue '(r+g+b)/3' -- \
  -i "$work/clip.mkv" -vf "format=gbrp,geq=r='(r(X,Y)+g(X,Y)+b(X,Y))/3':g='(r(X,Y)+g(X,Y)+b(X,Y))/3':b='(r(X,Y)+g(X,Y)+b(X,Y))/3'"
row lensshift "displace (x and y maps)" --map "$work/map.png" --displace-x 0.1 --displace-y 0.1 -- \
  -i "$work/clip.mkv" -i "$work/map.png" -i "$work/map.png" -filter_complex "[0][1][2]displace"
row ringunwrap "geq (polar remap)" -- -i "$work/clip.mkv" -vf \
  "format=gbrp,geq=r='r(W/2+0.8*(H-Y)*sin(2*PI*X/(W-1)),H/2+0.8*(H-Y)*cos(2*PI*X/(W-1)))':g='g(W/2+0.8*(H-Y)*sin(2*PI*X/(W-1)),H/2+0.8*(H-Y)*cos(2*PI*X/(W-1)))':b='b(W/2+0.8*(H-Y)*sin(2*PI*X/(W-1)),H/2+0.8*(H-Y)*cos(2*PI*X/(W-1)))'"
row mattemix "alphamerge + overlay" --foreground "$work/fg.png" --alpha "$work/matte.png" -- \
  -i "$work/clip.mkv" -loop 1 -i "$work/fg.png" -loop 1 -i "$work/matte.png" \
  -filter_complex "[1][2]alphamerge[f];[0][f]overlay=shortest=1"
