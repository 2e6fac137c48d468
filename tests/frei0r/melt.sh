#!/usr/bin/env bash
# melt, run again when it loses the race in the start of its avformat
# consumer. MLT 7's avformat consumer starts its thread before it marks
# itself running; a thread that reaches its frame loop first finds it not
# running, writes no frame and ends. melt then either exits 0 with nothing
# written, or waits forever for a consumer it still takes for running. Both
# show as: melt's main thread alone, asleep in its transport loop, and the
# output missing or empty; a run that ends any other way ends this script
# the same way. Used by the frei0r tests and, as `melt` on PATH, by the
# README's examples.
#
#   melt.sh ARGS...        melt's own arguments; the output is the TARGET
#                          of -consumer avformat:TARGET
set -uo pipefail

# The real melt: the first on PATH that is not this script.
self=$(readlink -f "$0")
real=
IFS=: read -ra dirs <<< "${PATH:-}"
for d in "${dirs[@]}"; do
  if [ -x "$d/melt" ] && [ "$(readlink -f "$d/melt")" != "$self" ]; then
    real=$d/melt
    break
  fi
done
if [ -z "$real" ]; then
  echo "melt.sh: no melt on PATH (scripts/setup.sh installs it)" >&2
  exit 127
fi

target=
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  if [ "${args[i]}" = -consumer ]; then
    case ${args[i + 1]} in avformat:*) target=${args[i + 1]#avformat:} ;; esac
  fi
done
[ -n "$target" ] || exec "$real" "$@"

# A run that lost the race: melt's main thread alone, asleep, and no frame
# written. The consumer writes its frames out before its thread ends, so
# once melt has no other thread the output is as it will stay. The main
# thread wakes every 40 ms to look at the consumer, so a few looks at it
# awake do not count against a loss, while another thread does. Where the
# kernel does not say that a thread sleeps, a minute alone without output
# is taken for a loss.
tasks_of() { ls "/proc/$1/task" 2>/dev/null | wc -l; }
asleep() { grep -q nanosleep "/proc/$1/wchan" 2>/dev/null; }
# Not yet ended (an ended child stays a zombie until it is waited for).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

attempts=10
for ((attempt = 1; attempt <= attempts; attempt++)); do
  rm -f -- "$target"  # an empty file left by a lost run is no output
  "$real" "$@" &
  pid=$!
  asleep_alone=0 alone=0 lost=false
  while running "$pid"; do
    tasks=$(tasks_of "$pid")
    if [ "$tasks" -gt 1 ] || [ -s "$target" ]; then
      asleep_alone=0 alone=0
    elif [ "$tasks" -eq 1 ]; then
      alone=$((alone + 1))
      if asleep "$pid"; then asleep_alone=$((asleep_alone + 1)); fi
      if [ "$asleep_alone" -ge 10 ] || [ "$alone" -ge 1200 ]; then
        lost=true
        kill -KILL "$pid" 2>/dev/null
        break
      fi
    fi
    sleep 0.05
  done
  wait "$pid"
  status=$?
  if ! $lost && { [ "$status" -ne 0 ] || [ -s "$target" ]; }; then
    exit "$status"
  fi
  echo "melt.sh: melt wrote no frame (its consumer ended before it began); running it again" >&2
done
echo "melt.sh: melt wrote no frame in $attempts runs" >&2
exit 1
