#!/usr/bin/env bash
# Frames per second of the real zarno under Xvfb with openbox. The bene "t" paints every pixel
# with palette entry t mod 256 (the default grey ramp), so the grey of two screenshots taken a
# few seconds apart gives the frames rendered in between: the frame counter, read off the screen.
#
#   benchmarks/zarno_fps.sh [KEY...]     e.g. "Right" for zoom 2; needs build/ and the X tools
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZARNO_BUILD_DIR:-build}
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir "$work/home"
# One bene in the library: the user file holds it and a tombstone for every built-in bene.
{
  printf 'version=34\r\nname=Frames\r\nbene=t\r\nend\r\n\r\n'
  "$build/bin/zarno-render" --list | while IFS= read -r name; do printf 'name=%s\r\ndeleted=1\r\nend\r\n\r\n' "$name"; done
} >"$work/home/zarno.zar"
printf '[Zarno]\r\nShowBeneInputWindow=0\r\nShowBeneBrowser=0\r\nScreen_x=0\r\nScreen_y=0\r\n' >"$work/home/plugin.ini"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 2>/dev/null & pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
HOME=$work openbox >/dev/null 2>&1 & pids+=($!)
sleep 1
ZARNO_HOME=$work/home "$build/bin/zarno" >/dev/null 2>&1 & pids+=($!)
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Zarno - Frames$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
for key in "$@"; do xdotool key --window "$window" "$key"; sleep 1; done
sleep 1
grey() { xwd -silent -id "$window" | tail -c 4 | od -An -tu1 | awk '{print $1}'; }
seconds=2
a=$(grey); start=$(date +%s.%N); sleep "$seconds"; b=$(grey); end=$(date +%s.%N)
frames=$(( (b - a + 256) % 256 ))
size=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
echo "zarno_fps: window $size: $(echo "scale=1; $frames / ($end - $start)" | bc) frames per second"
