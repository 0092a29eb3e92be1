#!/usr/bin/env bash
# The real program with its sound, as a user runs it, on a private X server and a private sound
# server of its own:
#  - `zarno a.flac b.mp3`: the plug-in asks for the playlist, and when the first song ends the
#    bene associated with the second song's file is picked (the window title names it);
#  - `zarno` with no sound server: the picture runs, standard error and the title say so, and
#    the server is found when it starts.
#   zarno_sound_program_test.sh ZARNO
set -euo pipefail
zarno=$1
dir=$(mktemp -d /tmp/zarno-program.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$dir/err.txt" ] && cat "$dir/err.txt" >&2; exit 1; }

mkdir -p "$dir/home" "$dir/run" "$dir/zarno-home"
echo 'autospawn = no' >"$dir/client.conf"
export PULSE_SERVER="unix:$dir/native" PULSE_CLIENTCONFIG="$dir/client.conf" ZARNO_HOME="$dir/zarno-home"
export XDG_RUNTIME_DIR="$dir/run" DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb

start_sound_server() {
  HOME="$dir/home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
    -L "module-null-sink sink_name=zarno_test" -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
    >/dev/null 2>&1 &
  sound_pid=$!
  pids+=("$sound_pid")
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "the private sound server did not start"
}

# A display of our own: Xvfb writes the number it took.
exec 3>"$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$dir/display")"

# The title of the plug-in's main window ("Zarno - <bene>").
title() { xdotool search --name '^Zarno - ' getwindowname 2>/dev/null | head -1 || true; }
wait_title() {  # PATTERN SECONDS
  for _ in $(seq $(($2 * 10))); do [[ "$(title)" =~ $1 ]] && return 0; sleep 0.1; done
  fail "title '$(title)' never matched '$1'"
}

# --- Files.
start_sound_server
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=1000:duration=2" -ac 2 \
  -metadata artist=Alpha -metadata title=First "$dir/a.flac"
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=3000:duration=8" -ac 2 "$dir/b.mp3"
printf 'Version=34\nname=Second Song Bene\nbene=x*y+t\ncreator=Test\nfileversion=34\nsongassoc=%s\ncreationdate=12/18/2026 12:00:00\nend\n' \
  "$dir/b.mp3" >"$dir/zarno-home/zarno.zar"
"$zarno" "$dir/a.flac" "$dir/b.mp3" >"$dir/out.txt" 2>"$dir/err.txt" &
zarno_pid=$!
pids+=("$zarno_pid")
wait_title '^Zarno - ' 10
[[ "$(title)" != *"Second Song Bene"* ]] || fail "the second song's bene came before its song"
wait_title 'Second Song Bene' 10
kill "$zarno_pid"
wait "$zarno_pid" 2>/dev/null || true

# --- Capture without a sound server, then with one.
kill "$sound_pid"
wait "$sound_pid" 2>/dev/null || true
rm -f "$dir/zarno-home/zarno.zar"
"$zarno" >"$dir/out.txt" 2>"$dir/err.txt" &
zarno_pid=$!
pids+=("$zarno_pid")
wait_title '\[no sound\]$' 10
grep -q '^zarno: sound: no sound from @DEFAULT_MONITOR@: .*(the picture goes on in silence)$' "$dir/err.txt" \
  || fail "no line about the missing sound server"
start_sound_server
wait_title '^Zarno - [^[]*$' 10
grep -q '^zarno: sound: recording from @DEFAULT_MONITOR@$' "$dir/err.txt" || fail "no line about the sound coming back"
kill -0 "$zarno_pid" || fail "zarno ended"
echo "zarno plays files, follows its playlist and survives the sound server"
