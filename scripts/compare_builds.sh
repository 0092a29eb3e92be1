#!/usr/bin/env bash
# Renders the benes of the built-in collection with the zarno-render of two build trees, the
# i386 reference build and a 64-bit one, and compares their raw frames (palette and indices)
# byte for byte. Every bene is rendered in 8 settings: silence and --test-sound, 256x256 and
# 161x97, with and without --threads.
#
#   scripts/compare_builds.sh I386_BUILD X64_BUILD
#       every bene, 100 frames each: what a change of either code generator is checked with
#       (some 20 processor-minutes: 10 minutes on 2 processors)
#   ZARNO_COMPARE_FRAMES=20 scripts/compare_builds.sh I386_BUILD X64_BUILD
#       a lighter run for CI: 20 frames of every bene (some 7 processor-minutes, most of it
#       starting the 16 renders of each bene); ZARNO_COMPARE_EVERY=3 takes every third bene
#       (the offset is ZARNO_COMPARE_OFFSET)
#   ZARNO_COMPARE_JOBS=N   renders N benes at once (default: the processor count)
#   ZARNO_LANES=sse2       makes the 64-bit build use its SSE2 code
#
# Both builds render with the same band rule on the same machine, so even a bene whose pixels
# depend on the band split (one that reads a variable before the pixel stores it) must match.
# Prints the benes and settings that differ, with the first frame that does; fails when any
# does, or when a build cannot render a bene that the other renders.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: scripts/compare_builds.sh I386_BUILD X64_BUILD" >&2
  exit 2
fi
reference=$(cd "$1" && pwd)/bin/zarno-render
native=$(cd "$2" && pwd)/bin/zarno-render
for program in "$reference" "$native"; do
  [ -x "$program" ] || { echo "compare_builds: no $program" >&2; exit 2; }
done
if ! file -L "$reference" | grep -q "32-bit" || ! file -L "$native" | grep -q "x86-64"; then
  echo "compare_builds: $reference must be the i386 build and $native the 64-bit one" >&2
  exit 2
fi

frames=${ZARNO_COMPARE_FRAMES:-100}
every=${ZARNO_COMPARE_EVERY:-1}
offset=${ZARNO_COMPARE_OFFSET:-0}
jobs=${ZARNO_COMPARE_JOBS:-$(nproc)}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZARNO_HOME="$work/home"
mkdir -p "$ZARNO_HOME"

"$reference" --list | awk -v every="$every" -v offset="$offset" '(NR - 1) % every == offset % every' > "$work/names"

# One bene in every setting: prints a line for each setting that differs.
compare_bene() {
  local name=$1
  local dir
  dir=$(mktemp -d "$work/bene.XXXXXX")
  local sound size threads
  for sound in "" "--test-sound"; do
    for size in 256x256 161x97; do
      for threads in "" "--threads"; do
        local setting="${sound:-silence} $size${threads:+ $threads}"
        # shellcheck disable=SC2086  # the empty options must vanish
        "$reference" --name "$name" --frames "$frames" --size "$size" $sound $threads --raw "$dir/i386.raw" --quiet \
          2> "$dir/i386.err" && reference_status=0 || reference_status=$?
        # shellcheck disable=SC2086
        "$native" --name "$name" --frames "$frames" --size "$size" $sound $threads --raw "$dir/x64.raw" --quiet \
          2> "$dir/x64.err" && native_status=0 || native_status=$?
        if [ "$reference_status" != "$native_status" ]; then
          echo "DIFFERS: $name ($setting): exit status $reference_status (i386), $native_status (x86-64)"
        elif [ "$reference_status" = 0 ] && ! cmp -s "$dir/i386.raw" "$dir/x64.raw"; then
          local byte frame
          byte=$(cmp "$dir/i386.raw" "$dir/x64.raw" 2>/dev/null | awk '{print $5}' | tr -d ,)
          local bytes_per_frame
          bytes_per_frame=$(( 768 + ${size%x*} * ${size#*x} ))
          frame=$(( (${byte:-1} - 1) / bytes_per_frame ))
          echo "DIFFERS: $name ($setting): from frame $frame on"
        fi
      done
    done
  done
  rm -rf "$dir"
}
export -f compare_bene
export reference native frames work

start=$(date +%s)
tr '\n' '\0' < "$work/names" | xargs -0 -P "$jobs" -I{} bash -c 'compare_bene "$1"' _ {} > "$work/report"
seconds=$(( $(date +%s) - start ))
count=$(wc -l < "$work/names")
differing=$(grep -c '^DIFFERS' "$work/report" || true)
sort "$work/report"
echo "compare_builds: $count benes x 8 settings x $frames frames in ${seconds}s on $jobs jobs: $differing differ"
[ "$differing" = 0 ]
