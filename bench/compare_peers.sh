#!/usr/bin/env bash
# Each effect against the tools a user would otherwise pick, in one run, on
# one 1920x1080 picture (the built-in picture of `fxhost demo`):
#
# - single thread, milliseconds per frame: for planefx the module call alone
#   (frame_bench: the median of many calls), for FFmpeg the filter alone with
#   -filter_threads 1 (a run of N frames with the filter, less a run with a
#   null filter in its place, over N), for ImageMagick the distortion alone
#   (a run with it, less a run without, -limit thread 1); the best of
#   REPEATS runs each;
# - against OpenCV and libvips (bench/peers/opencv_bench and vips_bench:
#   their functions alone, the median of many calls) and G'MIC (its fill
#   alone, timed inside G'MIC):
#   one thread, both sides pinned to the same core, then every core; the
#   median of REPEATS runs, planefx and the peer taking turns. On every
#   core planefx runs what fxhost runs on a still: the bands it splits the
#   picture into (frame_bench --bands);
# - fxhost frames per second on a 1080p clip against multi-threaded FFmpeg
#   doing the same, and against FFmpeg only decoding it: all decode the same
#   FFV1 clip, and write raw planar RGB to /dev/null.
#
#   bench/compare_peers.sh [--tsv] [REPEATS]   (after cmake --build --preset default)
#
# --tsv prints the rows alone, one a line, tab-separated: work, threads,
# planefx ms, peer, peer ms, peer/planefx (for the clip, ms per frame).
#
# Needs ffmpeg; the ImageMagick, OpenCV, libvips and G'MIC rows need those
# (scripts/setup.sh bench installs them, and the programs of OpenCV and
# libvips are built when CMake finds them) and are left out without them. This is a benchmark,
# not a test: nothing here fails on a time; other work on the machine shows
# in the figures, most in those of every core.
set -euo pipefail
cd "$(dirname "$0")/.."
tsv=false
if [ "${1:-}" = --tsv ]; then
  tsv=true
  shift
fi
repeats=${1:-3}
case "$repeats" in
  '' | *[!0-9]* | 0) echo "usage: bench/compare_peers.sh [--tsv] [REPEATS], REPEATS a count of runs from 1" >&2; exit 2 ;;
esac
build=build
fxhost=$build/bin/fxhost
frame_bench=$build/bench/host/frame_bench
opencv_bench=$build/bench/peers/opencv_bench
vips_bench=$build/bench/peers/vips_bench
modules=$build/modules
for f in "$fxhost" "$frame_bench"; do
  [ -x "$f" ] || { echo "compare_peers: $f is missing; build first: cmake --preset default && cmake --build --preset default" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "compare_peers: ffmpeg is missing; scripts/setup.sh installs it" >&2; exit 1; }
magick=""
if command -v magick >/dev/null; then magick=magick; elif command -v convert >/dev/null; then magick=convert; fi
opencv=""
[ -x "$opencv_bench" ] && opencv=$opencv_bench
vips=""
[ -x "$vips_bench" ] && vips=$vips_bench
gmic=""
command -v gmic >/dev/null && gmic=gmic

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
W=1920 H=1080 cores=$(nproc)
# One thread runs on the last core this script may use, both sides on it.
core=$(taskset -pc $$ | sed 's/.*: //; s/.*[,-]//')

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
  local best="" t0 t i
  for ((i = 0; i < repeats; ++i)); do
    t0=$(now)
    "$@" >/dev/null 2>&1 || { echo "compare_peers: failed: $*" >&2; return 1; }
    t=$(($(now) - t0))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

planefx_ms() { "$frame_bench" "$modules" $W $H "$work" "$@"; }
planefx_bands_ms() { "$frame_bench" --bands "$1" "$modules" $W $H "$work" "${@:2}"; }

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

# OpenCV and G'MIC on $threads threads (set by on_threads).
opencv_ms() { "$opencv" --threads "$threads" $W $H "$work" "$@"; }
vips_ms() { "$vips" --threads "$threads" $W $H "$work" "$@"; }
# The median of three fills after one that is not timed, timed inside G'MIC
# ($| is its clock, in seconds) so that its start and the picture's loading
# stay out.
# shellcheck disable=SC2016  # the $ are G'MIC's
gmic_ms() {
  OMP_NUM_THREADS=$threads "$gmic" -v - "$work/source.png" +fill "$1" rm. \
    repeat 3 't0={$|}' +fill "$1" e '{($|-$t0)*1000}' rm. 'done' 2>&1 | awk '{ print $NF }' | median
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# on_threads N COMMAND...: COMMAND with threads=N; one thread on $core alone.
on_threads() {
  local threads=$1
  shift
  if [ "$threads" = 1 ]; then
    (taskset -pc "$core" "$BASHPID" >/dev/null && "$@")
  else
    "$@"
  fi
}
# side_by_side THREADS PLANEFX_COMMAND... -- PEER_COMMAND...: the two in
# turn, $repeats times; sets ours and theirs to the median milliseconds of
# each.
side_by_side() {
  local threads=$1 planefx=() a=() b=() i
  shift
  while [ "$1" != -- ]; do
    planefx+=("$1")
    shift
  done
  shift
  for ((i = 0; i < repeats; ++i)); do
    a+=("$(on_threads "$threads" "${planefx[@]}")")
    b+=("$(on_threads "$threads" "$@")")
  done
  ours=$(printf '%s\n' "${a[@]}" | median)
  theirs=$(printf '%s\n' "${b[@]}" | median)
}

# A table's title, lines about it and its columns; the TSV has one line of
# column names alone.
heading() {
  if $tsv; then return; fi
  echo
  printf '%s\n' "$@"
  printf '%-64s %7s %9s %9s  %-46s %7s\n' work threads planefx peer "peer" ahead
}
note() { if $tsv; then echo "$*" >&2; else echo "$*"; fi; }
row() {  # work threads planefx_ms peer peer_ms [note]
  awk -v tsv="$tsv" -v w="$1" -v t="$2" -v p="$3" -v n="$4" -v q="$5" -v note="${6:-}" 'BEGIN {
    if (tsv == "true") printf "%s\t%s\t%.3f\t%s\t%.3f\t%.2f\n", w, t, p, n, q, q / p
    else printf "%-64s %7s %9.2f %9.2f  %-46s %6.2fx%s\n", w, t, p, q, n, q / p, note }'
}
# compare WORK THREADS PEER PLANEFX_COMMAND... -- PEER_COMMAND...
compare() {
  local title=$1 threads=$2 peer=$3
  shift 3
  side_by_side "$threads" "$@"
  row "$title" "$threads" "$ours" "$peer" "$theirs"
}

if $tsv; then printf 'work\tthreads\tplanefx ms\tpeer\tpeer ms\tpeer/planefx\n'; fi
heading "single thread, one ${W}x$H picture, milliseconds per frame (best of $repeats runs)"

one="(r+g+b)/3"
src="$(still source.png gbrp)[s]"
geq_one="geq=r='(r(X,Y)+g(X,Y)+b(X,Y))/3':g='(r(X,Y)+g(X,Y)+b(X,Y))/3':b='(r(X,Y)+g(X,Y)+b(X,Y))/3'"
geq_rot="geq=r='b(X,Y)':g='r(X,Y)':b='g(X,Y)'"
geq_sin="geq=r='sin(X/10)*127+128':g='g(X,Y)*0.5+Y/8':b='abs(b(X,Y)-128)*2'"
sine="formulatint sin(x/10)*127+128, g*0.5+y/8, .."
sine_texts=('sin(x/10)*127+128' 'g*0.5+y/8' 'abs(b-128)*2')
row "formulatint shared $one" 1 "$(planefx_ms formulatint "$one" "$one" "$one")" \
  "ffmpeg geq" "$(peer_ms 4 "$src" "[s]$geq_one" "[s]null")"
row "formulatint rotated (b, r, g)" 1 "$(planefx_ms formulatint b r g)" \
  "ffmpeg geq" "$(peer_ms 10 "$src" "[s]$geq_rot" "[s]null")"
row "$sine" 1 "$(planefx_ms formulatint "${sine_texts[@]}")" \
  "ffmpeg geq" "$(peer_ms 4 "$src" "[s]$geq_sin" "[s]null")"

# Shifts of 20, 10 and -8 in 1/255; huesaturation takes degrees and
# fractions, and packed RGB.
shifts="toneshift hue 20, saturation 10, lightness -8"
row "$shifts" 1 "$(planefx_ms toneshift 20 10 -8)" "ffmpeg huesaturation" \
  "$(peer_ms 40 "$(still source.png rgb24)[s]" \
    "[s]huesaturation=hue=28.235:saturation=0.0392:intensity=-0.0314" "[s]null")"

# displace moves by the map's value less 128, in pixels: a map scaled like
# lensshift's displacement of 0.3 pixels per grey level.
maps="$(still height-map.png gray),geq=lum='128+(lum(X,Y)-128)*0.3',format=gbrp,split[x][y]"
row "lensshift displace 0.3, wrap" 1 "$(planefx_ms lensshift 0.3 0.3 1 0)" \
  "ffmpeg displace (nearest sample only)" \
  "$(peer_ms 40 "$src;$maps" "[s][x][y]displace=edge=wrap" "[s]null;[x]nullsink;[y]nullsink")"
row "lensshift displace 0.3, wrap, 2 smoothing" 1 "$(planefx_ms lensshift 0.3 0.3 1 2)" \
  "ffmpeg displace (no smoothing)" \
  "$(peer_ms 40 "$src;$maps" "[s][x][y]displace=edge=wrap" "[s]null;[x]nullsink;[y]nullsink")"

if [ -n "$magick" ]; then
  ring=$(planefx_ms ringunwrap 1 0 0 0)
  row "ringunwrap" 1 "$ring" "ImageMagick DePolar" "$(magick_ms -distort DePolar 0)"
  row "ringunwrap" 1 "$ring" "ImageMagick DePolar, bilinear" \
    "$(magick_ms -interpolate bilinear -filter point -distort DePolar 0)"
else
  note "ringunwrap: ImageMagick is missing (scripts/setup.sh bench installs it); its rows are left out"
fi

copy=$(planefx_ms copy)
mix=$(planefx_ms mattemix 1)
row "mattemix plain (matte as alpha)" 1 "$mix" "ffmpeg maskedmerge" \
  "$(peer_ms 200 "$src;$(still foreground.png gbrp)[f];$(still matte.png gbrp)[m]" "[s][f][m]maskedmerge" \
    "[s]null;[f]nullsink;[m]nullsink")" \
  "$(awk -v a="$mix" -v c="$copy" 'BEGIN { printf "   (%.2fx a plane copy)", a / c }')"
$tsv || printf '%-64s %7s %9.2f\n' "copy of the three planes (the floor)" 1 "$copy"

# Against OpenCV, libvips and G'MIC: one thread, then every core.
versions=()
if [ -n "$opencv" ]; then
  versions+=("$("$opencv" version)")
else
  note "OpenCV: $opencv_bench is missing (scripts/setup.sh bench installs OpenCV; then configure and build again); its rows are left out"
fi
if [ -n "$vips" ]; then
  versions+=("$("$vips" version)")
else
  note "libvips: $vips_bench is missing (scripts/setup.sh bench installs libvips; then configure and build again); its rows are left out"
fi
if [ -n "$gmic" ]; then
  versions+=("$(gmic version 2>&1 | grep -o 'Version [0-9.]*' | sed "s/^Version/G'MIC/")")
else
  note "G'MIC: gmic is missing (scripts/setup.sh bench installs it); its rows are left out"
fi
heading "against OpenCV, libvips and G'MIC, one ${W}x$H picture, milliseconds per frame (median of $repeats runs taking turns; one thread: both on core $core)" \
  "${versions[@]}"
# G'MIC fills each channel c of the pixel, i its value.
gmic_sine='c==0?sin(x/10)*127+128:c==1?i*0.5+y/8:abs(i-128)*2'
polar_inverse="OpenCV warpPolar, bilinear, inverse"
polar_forward="OpenCV warpPolar, bilinear, rows of angles"
hls="OpenCV BGR2HLS_FULL, LUT add, HLS2BGR_FULL"
remap_given="OpenCV remap, bilinear, wrap, maps given"
remap_built="OpenCV remap, the maps made from the height map"
blend="OpenCV saturating multiplies and add"
for threads in 1 "$cores"; do
  bands=""
  if [ "$threads" != 1 ]; then bands=" (planefx: $threads bands)"; fi
  if [ -n "$opencv" ]; then
    if [ "$threads" = 1 ]; then
      side_by_side 1 planefx_ms toneshift 20 10 -8 -- opencv_ms hls 20 10 -8
      toneshift_one=$ours
      row "$shifts" 1 "$ours" "$hls" "$theirs"
    else
      side_by_side "$threads" planefx_bands_ms "$threads" toneshift 20 10 -8 -- opencv_ms hls 20 10 -8
      row "$shifts$bands" "$threads" "$ours" "$hls" "$theirs" \
        "$(awk -v a="$toneshift_one" -v b="$ours" 'BEGIN { printf "   (planefx %.2fx its one thread)", a / b }')"
    fi
    compare "lensshift displace 0.3, wrap$bands" "$threads" "$remap_given" \
      planefx_bands_ms "$threads" lensshift 0.3 0.3 1 0 -- opencv_ms remap 0.3 0.3
    compare "lensshift displace 0.3, wrap$bands" "$threads" "$remap_built" \
      planefx_bands_ms "$threads" lensshift 0.3 0.3 1 0 -- opencv_ms remap-build 0.3 0.3
    compare "ringunwrap$bands" "$threads" "$polar_inverse" \
      planefx_bands_ms "$threads" ringunwrap 1 0 0 0 -- opencv_ms polar-inverse
    compare "ringunwrap$bands" "$threads" "$polar_forward" \
      planefx_bands_ms "$threads" ringunwrap 1 0 0 0 -- opencv_ms polar
    compare "mattemix plain (matte as alpha)$bands" "$threads" "$blend" \
      planefx_bands_ms "$threads" mattemix 1 -- opencv_ms blend
  fi
  if [ -n "$vips" ]; then
    compare "$shifts$bands" "$threads" "libvips sRGB2HSV, LUT add, HSV2sRGB" \
      planefx_bands_ms "$threads" toneshift 20 10 -8 -- vips_ms hsv 20 10 -8
    compare "lensshift displace 0.3, wrap$bands" "$threads" "libvips mapim, bilinear, index given (no wrap)" \
      planefx_bands_ms "$threads" lensshift 0.3 0.3 1 0 -- vips_ms mapim 0.3 0.3
    compare "mattemix plain (matte as alpha)$bands" "$threads" "libvips ifthenelse, blend" \
      planefx_bands_ms "$threads" mattemix 1 -- vips_ms blend
  fi
  if [ -n "$gmic" ]; then
    compare "$sine$bands" "$threads" "G'MIC fill" planefx_bands_ms "$threads" formulatint "${sine_texts[@]}" \
      -- gmic_ms "$gmic_sine"
  fi
done

# fxhost against multi-threaded FFmpeg on a clip, and against FFmpeg doing
# no more than decoding it.
frames=100
ffmpeg -v error -f lavfi -i "testsrc2=size=${W}x$H:rate=25" -frames:v $frames -c:v ffv1 "$work/clip.mkv"
fps() { awk -v f=$frames -v ns="$1" 'BEGIN { printf "%.1f", f * 1e9 / ns }'; }
fx() { "$fxhost" "$1" -q -j "$cores" "${@:2}" --codec rawvideo --format nut "$work/clip.mkv" /dev/null; }
ff() { ffmpeg -v error -nostdin -y -threads "$cores" -filter_threads "$cores" -i "$work/clip.mkv" -vf "format=gbrp,$1" \
  -pix_fmt gbrp -c:v rawvideo -f nut /dev/null; }
ff_decode() { ffmpeg -v error -nostdin -threads "$cores" -i "$work/clip.mkv" -f null /dev/null; }
heading "fxhost on a ${W}x$H FFV1 clip ($frames frames) to raw planes, frames per second"
fps_row() {  # work fxhost_ns peer ffmpeg_ns
  if $tsv; then
    row "fxhost $1" "$cores" "$(awk -v f=$frames -v ns="$2" 'BEGIN { print ns / f / 1e6 }')" "$3" \
      "$(awk -v f=$frames -v ns="$4" 'BEGIN { print ns / f / 1e6 }')"
    return
  fi
  local a b
  a=$(fps "$2") b=$(fps "$4")
  awk -v w="$1" -v c="$cores" -v a="$a" -v n="$3" -v b="$b" \
    'BEGIN { printf "%-64s %7s %9.1f %9.1f  %-46s %6.2fx\n", w, c, a, b, n, a / b }'
}
geq="ffmpeg geq, $cores threads"
fx_shared=$(best_ns fx formulatint --red "$one" --green "$one" --blue "$one")
fps_row "formulatint shared $one" "$fx_shared" "$geq" "$(best_ns ff "$geq_one")"
fps_row "formulatint rotated (b, r, g)" "$(best_ns fx formulatint --red b --green r --blue g)" \
  "$geq" "$(best_ns ff "$geq_rot")"
fps_row "$sine" "$(best_ns fx formulatint --red "${sine_texts[0]}" --green "${sine_texts[1]}" \
  --blue "${sine_texts[2]}")" "$geq" "$(best_ns ff "$geq_sin")"
decode=$(best_ns ff_decode)
convert=$(best_ns ff null)
fx_shifts=$(best_ns fx toneshift --hue 20 --saturation 10 --lightness -8)
fps_row "$shifts" "$fx_shifts" "ffmpeg decoding, converting, raw output" "$convert"
fps_row "$shifts" "$fx_shifts" "ffmpeg decoding alone" "$decode"
fps_row "ringunwrap" "$(best_ns fx ringunwrap)" "ffmpeg decoding alone" "$decode"
fps_row "formulatint shared $one" "$fx_shared" "ffmpeg decoding alone" "$decode"
