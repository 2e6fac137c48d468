#!/usr/bin/env bash
# How close fxhost comes to the decoder's own speed on video: a 1920x1080
# FFV1 clip of 100 frames (yuv420p, as FFmpeg's encoder writes its test
# pattern) through each effect to raw planes in NUT on /dev/null, beside
# FFmpeg doing no more than decoding the same clip, and FFmpeg decoding it,
# converting it to planar RGB and writing the same raw output. Frames per
# second, the median of REPEATS runs, each program taking its turn in every
# round so that the machine's other work falls on all of them alike.
#
#   bench/video_ceiling.sh [--tsv] [--fxhost NAME=PATH]... [REPEATS]
#
# --fxhost runs another build of fxhost beside this one (e.g. the one of an
# earlier commit, built in another tree), its rows named NAME: a before and
# after in one run. --tsv prints the rows alone, tab-separated: work,
# fxhost build, fps, FFmpeg decoding alone fps, fxhost/decoding. The load
# average of the machine before and after the run is printed too: the
# figures move with it. A benchmark, not a test: nothing fails on a time.
set -euo pipefail
cd "$(dirname "$0")/.."
tsv=false
builds=("this=build/bin/fxhost")
while [ $# -gt 0 ]; do
  case "$1" in
    --tsv) tsv=true; shift ;;
    --fxhost) builds+=("$2"); shift 2 ;;
    *) break ;;
  esac
done
repeats=${1:-5}
case "$repeats" in
  '' | *[!0-9]* | 0) echo "usage: bench/video_ceiling.sh [--tsv] [--fxhost NAME=PATH]... [REPEATS]" >&2; exit 2 ;;
esac
modules=$PWD/build/modules
for b in "${builds[@]}"; do
  exe=${b#*=}
  [ -x "$exe" ] || { echo "video_ceiling: $exe is missing; build first: cmake --preset default && cmake --build --preset default" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "video_ceiling: ffmpeg is missing; scripts/setup.sh installs it" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
W=1920 H=1080 frames=100
ffmpeg -v error -f lavfi -i "testsrc2=size=${W}x$H:rate=25" -frames:v $frames -c:v ffv1 "$work/clip.mkv"
ffmpeg -v error -f lavfi -i "mandelbrot=size=${W}x$H" -frames:v 1 "$work/fore.png"
ffmpeg -v error -f lavfi -i "gradients=size=${W}x$H:seed=1" -frames:v 1 -pix_fmt gray "$work/map.png"

# The work of each row: a name and fxhost's arguments before the input.
names=() args=()
add() { names+=("$1"); args+=("$2"); }
add "toneshift, hue, saturation and lightness" "toneshift --hue 20 --saturation 10 --lightness -8"
add "mattemix, a foreground under a matte" "mattemix --foreground $work/fore.png --alpha $work/map.png"
add "lensshift, displacement 0.3, wrap" "lensshift --map $work/map.png --displace-x 0.3 --displace-y 0.3 --wrap"
add "ringunwrap" "ringunwrap"
add "formulatint, one shared text (r+g+b)/3" "formulatint --red (r+g+b)/3 --green (r+g+b)/3 --blue (r+g+b)/3"

now() { date +%s%N; }
# One timed run, in nanoseconds.
timed() {
  local t0
  t0=$(now)
  "$@" >/dev/null 2>&1 || { echo "video_ceiling: failed: $*" >&2; return 1; }
  echo $(($(now) - t0))
}
fx() {  # build-path args...
  local exe=$1
  shift
  # shellcheck disable=SC2086  # the arguments are words without spaces
  "$exe" --modules "$modules" $1 -q --codec rawvideo --format nut "$work/clip.mkv" /dev/null
}
ff_decode() { ffmpeg -v error -nostdin -threads "$(nproc)" -i "$work/clip.mkv" -f null /dev/null; }
ff_convert() {
  ffmpeg -v error -nostdin -y -threads "$(nproc)" -i "$work/clip.mkv" -vf format=gbrp -pix_fmt gbrp -c:v rawvideo \
    -f nut /dev/null
}

load() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(load)
declare -A times
for ((r = 0; r < repeats; ++r)); do
  times[decode]+="$(timed ff_decode) "
  times[convert]+="$(timed ff_convert) "
  for b in "${builds[@]}"; do
    for i in "${!names[@]}"; do
      times["$b/$i"]+="$(timed fx "${b#*=}" "${args[$i]}") "
    done
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
fps() { awk -v f=$frames -v ns="$1" 'BEGIN { printf "%.1f", f * 1e9 / ns }'; }
decode=$(fps "$(echo "${times[decode]}" | median)")
convert=$(fps "$(echo "${times[convert]}" | median)")

if ! $tsv; then
  echo "fxhost on a ${W}x$H FFV1 clip ($frames frames, yuv420p) to raw planes, frames per second, median of $repeats"
  echo "load average before: $load_before; after: $(load); $(nproc) cores"
  printf '%-44s %-8s %8s %8s %7s\n' work fxhost fps decoding "share"
  printf '%-44s %-8s %8s %8s %7s\n' "ffmpeg decoding, converting, raw output" - "$convert" "$decode" \
    "$(awk -v a="$convert" -v b="$decode" 'BEGIN { printf "%.0f%%", 100 * a / b }')"
fi
for i in "${!names[@]}"; do
  for b in "${builds[@]}"; do
    f=$(fps "$(echo "${times[$b/$i]}" | median)")
    if $tsv; then
      printf '%s\t%s\t%s\t%s\t%s\n' "${names[$i]}" "${b%%=*}" "$f" "$decode" \
        "$(awk -v a="$f" -v b="$decode" 'BEGIN { printf "%.3f", a / b }')"
    else
      printf '%-44s %-8s %8s %8s %7s\n' "${names[$i]}" "${b%%=*}" "$f" "$decode" \
        "$(awk -v a="$f" -v b="$decode" 'BEGIN { printf "%.0f%%", 100 * a / b }')"
    fi
  done
done
