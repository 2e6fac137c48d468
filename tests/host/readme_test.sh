#!/usr/bin/env bash
# Runs the README's examples as printed: the ```sh blocks of each section in
# order, in one shell per section that starts at the top, in a scratch
# directory that has the gallery of `fxhost demo`, and `build` and `include`
# pointing at this build and its headers. A ```c or ```cmake block is saved
# first under the name its opening comment gives.
set -euo pipefail
readme=$1 build=$2 include=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$build" "$work/build"
ln -s "$include" "$work/include"
mkdir "$work/home"
cd "$work"

awk -v dir="$work" '
  /^## / { section++ }
  /^```(c|cmake)$/ { inc = 1; name = ""; next }
  /^```sh$/ { insh = 1; next }
  /^```$/   { if (inc) close(dir "/" name); inc = 0; insh = 0; next }
  inc {
    if (name == "") {
      name = $2; sub(/:$/, "", name)
      if (name ~ /\//) { d = name; sub(/\/[^\/]*$/, "", d); system("mkdir -p \"" dir "/" d "\"") }
    }
    print > (dir "/" name)
  }
  insh { print > (dir "/section-" sprintf("%02d", section) ".sh") }
' "$readme"

export PATH="$build/bin:$PATH" HOME="$work/home"
fxhost demo gallery >/dev/null

# The command beside each picture of the effects table, run in the gallery,
# must make that picture again.
grep -o '<br>`fxhost [^`]*`' "$readme" | sed 's/^<br>`//; s/`$//' > effects.sh
[ -s effects.sh ] || { echo "no effect commands found in $readme" >&2; exit 1; }
mkdir again
while read -r line; do
  out=${line##* }
  (cd gallery && eval "${line% *} ../again/$out")
  cmp "gallery/$out" "again/$out"
done < effects.sh
for f in section-*.sh; do
  (cd "$work" && bash -euo pipefail -x "$f")
done
