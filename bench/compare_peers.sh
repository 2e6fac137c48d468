#!/usr/bin/env bash
# Each effect against the tool a user would otherwise pick, in one run, on
# one 1920x1080 picture (the built-in picture of `fxhost demo`):
#
# - single thread, milliseconds per frame: for planefx the module call alone
#   (frame_bench: the median of many calls), for FFmpeg the filter alone with
#   -filter_threads 1 (a run of N frames with the filter, less a run with a
#   null filter in its place, over N), for ImageMagick the distortion alone
#   (a run with it, less a run without, -limit thread 1); the best of
#   REPEATS runs each;
# - fxhost frames per second on a 1080p clip against multi-threaded FFmpeg
#   doing the same: both decode the same FFV1 clip and write raw planar RGB
#   to /dev/null.
#
#   bench/compare_peers.sh [REPEATS]    (after cmake --build --preset default)
#
# Needs ffmpeg; the ImageMagick rows need ImageMagick (scripts/setup.sh bench
# installs it) and are left out without it. This is a benchmark, not a test:
# nothing here fails on a time.
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=${1:-3}
build=build
fxhost=$build/bin/fxhost
frame_bench=$build/bench/host/frame_bench
modules=$build/modules
for f in "$fxhost" "$frame_bench"; do
  [ -x "$f" ] || { echo "compare_peers: $f is missing; build first: cmake --preset default && cmake --build --preset default" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "compare_peers: ffmpeg is missing; scripts/setup.sh installs it" >&2; exit 1; }
magick=""
if command -v magick >/dev/null; then magick=magick; elif command -v convert >/dev/null; then magick=convert; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
W=1920 H=1080 cores=$(nproc)

# The pictures, and the same pictures as raw planes for frame_bench.
"$fxhost" demo --size ${W}x$H -q "$work/demo" >/dev/null
cd "$work"
cp demo/source.png demo/foreground.png demo/matte.png demo/height-map.png .
ffmpeg -v error -i source.png -pix_fmt gbrp -f rawvideo source.gbrp
ffmpeg -v error -i foreground.png -pix_fmt gbrp -f rawvideo foreground.gbrp
ffmpeg -v error -i matte.png -pix_fmt gray -f rawvideo alpha.gray
ffmpeg -v error -i height-map.png -pix_fmt gray -f rawvideo map.gray
ffmpeg -v error -i source.png source.ppm
cd - >/dev/null

now() { date +%s%N; }
# Best of $repeats wall times of a command, in nanoseconds.
best_ns() {
  local best="" t0 t
  for ((i = 0; i < repeats; ++i)); do
    t0=$(now)
    "$@" >/dev/null 2>&1 || { echo "compare_peers: failed: $*" >&2; return 1; }
    t=$(($(now) - t0))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

planefx_ms() { "$frame_bench" "$modules" $W $H "$work" "$@"; }

# A still picture as an endless stream of frames: decoded and converted to
# FORMAT once, then repeated.
still() { echo "movie=$work/$1,format=$2,loop=loop=-1:size=1:start=0"; }
ffrun() {
  local frames=$1 graph=$2
  ffmpeg -v error -nostdin -filter_threads 1 -filter_complex_threads 1 -threads 1 \
    -filter_complex "$graph" -frames:v "$frames" -f null -
}
# peer_ms FRAMES SOURCES FILTER BASELINE: the filter's milliseconds per
# frame; SOURCES end in labelled pads, FILTER and BASELINE consume them.
peer_ms() {
  local frames=$1 sources=$2 filter=$3 baseline=$4 with without
  with=$(best_ns ffrun "$frames" "$sources;$filter")
  without=$(best_ns ffrun "$frames" "$sources;$baseline")
  awk -v a="$with" -v b="$without" -v n="$frames" 'BEGIN { printf "%.3f", (a - b) / n / 1e6 }'
}
magick_ms() {
  local with without
  with=$(best_ns "$magick" -limit thread 1 "$work/source.ppm" "$@" null:)
  without=$(best_ns "$magick" -limit thread 1 "$work/source.ppm" null:)
  awk -v a="$with" -v b="$without" 'BEGIN { printf "%.3f", (a - b) / 1e6 }'
}

row() {  # work planefx_ms peer_ms peer [note]
  awk -v w="$1" -v p="$2" -v q="$3" -v n="$4" -v note="${5:-}" \
    'BEGIN { printf "%-44s %9.2f %9.2f  %-36s %6.2fx%s\n", w, p, q, n, q / p, note }'
}

echo "single thread, one ${W}x$H picture, milliseconds per frame (best of $repeats runs)"
printf '%-44s %9s %9s  %-36s %7s\n' work planefx peer "peer" ahead

one="(r+g+b)/3"
src="$(still source.png gbrp)[s]"
geq_one="geq=r='(r(X,Y)+g(X,Y)+b(X,Y))/3':g='(r(X,Y)+g(X,Y)+b(X,Y))/3':b='(r(X,Y)+g(X,Y)+b(X,Y))/3'"
geq_rot="geq=r='b(X,Y)':g='r(X,Y)':b='g(X,Y)'"
geq_sin="geq=r='sin(X/10)*127+128':g='g(X,Y)*0.5+Y/8':b='abs(b(X,Y)-128)*2'"
row "formulatint shared $one" "$(planefx_ms formulatint "$one" "$one" "$one")" \
  "$(peer_ms 4 "$src" "[s]$geq_one" "[s]null")" "ffmpeg geq"
row "formulatint rotated (b, r, g)" "$(planefx_ms formulatint b r g)" \
  "$(peer_ms 10 "$src" "[s]$geq_rot" "[s]null")" "ffmpeg geq"
row "formulatint sin(x/10)*127+128, g*0.5+y/8, .." \
  "$(planefx_ms formulatint 'sin(x/10)*127+128' 'g*0.5+y/8' 'abs(b-128)*2')" \
  "$(peer_ms 4 "$src" "[s]$geq_sin" "[s]null")" "ffmpeg geq"

# Shifts of 20, 10 and -8 in 1/255; huesaturation takes degrees and
# fractions, and packed RGB.
row "toneshift hue 20, saturation 10, lightness -8" "$(planefx_ms toneshift 20 10 -8)" \
  "$(peer_ms 40 "$(still source.png rgb24)[s]" \
    "[s]huesaturation=hue=28.235:saturation=0.0392:intensity=-0.0314" "[s]null")" "ffmpeg huesaturation"

# displace moves by the map's value less 128, in pixels: a map scaled like
# lensshift's displacement of 0.3 pixels per grey level.
maps="$(still height-map.png gray),geq=lum='128+(lum(X,Y)-128)*0.3',format=gbrp,split[x][y]"
row "lensshift displace 0.3, wrap" "$(planefx_ms lensshift 0.3 0.3 1 0)" \
  "$(peer_ms 40 "$src;$maps" "[s][x][y]displace=edge=wrap" "[s]null;[x]nullsink;[y]nullsink")" \
  "ffmpeg displace (nearest sample only)"
row "lensshift displace 0.3, wrap, 2 smoothing" "$(planefx_ms lensshift 0.3 0.3 1 2)" \
  "$(peer_ms 40 "$src;$maps" "[s][x][y]displace=edge=wrap" "[s]null;[x]nullsink;[y]nullsink")" \
  "ffmpeg displace (no smoothing)"

if [ -n "$magick" ]; then
  ring=$(planefx_ms ringunwrap 1 0 0 0)
  row "ringunwrap" "$ring" "$(magick_ms -distort DePolar 0)" "ImageMagick DePolar"
  row "ringunwrap" "$ring" "$(magick_ms -interpolate bilinear -filter point -distort DePolar 0)" \
    "ImageMagick DePolar, bilinear"
else
  echo "ringunwrap: ImageMagick is missing (scripts/setup.sh bench installs it); its rows are left out"
fi

copy=$(planefx_ms copy)
mix=$(planefx_ms mattemix 1)
row "mattemix plain (matte as alpha)" "$mix" \
  "$(peer_ms 200 "$src;$(still foreground.png gbrp)[f];$(still matte.png gbrp)[m]" "[s][f][m]maskedmerge" \
    "[s]null;[f]nullsink;[m]nullsink")" "ffmpeg maskedmerge" \
  "$(awk -v a="$mix" -v c="$copy" 'BEGIN { printf "   (%.2fx a plane copy)", a / c }')"
printf '%-44s %9.2f\n' "copy of the three planes (the floor)" "$copy"

# fxhost against multi-threaded FFmpeg on a clip.
frames=25
ffmpeg -v error -f lavfi -i "testsrc2=size=${W}x$H:rate=25" -frames:v $frames -c:v ffv1 "$work/clip.mkv"
fps() { awk -v f=$frames -v ns="$1" 'BEGIN { printf "%.1f", f * 1e9 / ns }'; }
fx() { "$fxhost" formulatint -q -j "$cores" "$@" --codec rawvideo --format nut "$work/clip.mkv" /dev/null; }
ff() { ffmpeg -v error -nostdin -y -threads "$cores" -filter_threads "$cores" -i "$work/clip.mkv" -vf "format=gbrp,$1" \
  -pix_fmt gbrp -c:v rawvideo -f nut /dev/null; }
echo
echo "fxhost on a ${W}x$H FFV1 clip ($frames frames) to raw planes, frames per second"
printf '%-44s %9s %9s  %-36s %7s\n' work fxhost ffmpeg "peer" ahead
fps_row() {  # work fxhost_ns ffmpeg_ns
  local a b
  a=$(fps "$2") b=$(fps "$3")
  awk -v w="$1" -v a="$a" -v b="$b" -v c="$cores" \
    'BEGIN { printf "%-44s %9.1f %9.1f  %-36s %6.2fx\n", w, a, b, "ffmpeg geq, " c " threads", a / b }'
}
fps_row "formulatint shared $one" "$(best_ns fx --red "$one" --green "$one" --blue "$one")" "$(best_ns ff "$geq_one")"
fps_row "formulatint rotated (b, r, g)" "$(best_ns fx --red b --green r --blue g)" "$(best_ns ff "$geq_rot")"
fps_row "formulatint sin(x/10)*127+128, g*0.5+y/8, .." \
  "$(best_ns fx --red 'sin(x/10)*127+128' --green 'g*0.5+y/8' --blue 'abs(b-128)*2')" "$(best_ns ff "$geq_sin")"
