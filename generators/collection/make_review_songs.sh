#!/usr/bin/env bash
# Makes the songs the built-in collection is reviewed with (generators/collection/README.md), from
# sox and espeak-ng alone: two sets of the same kinds, "seen" (for choosing and calibrating) and
# "unseen" (for the final review only, so that no choice is fitted to them).
#
#   generators/collection/make_review_songs.sh DIR
#
# Each set: a song with a kick on every beat, a saw bass and a square melody, three seconds of
# digital silence and a loud ending; a slower quiet acoustic one; speech; a loud fast one; and
# digital silence. All 44.1 kHz stereo WAV.
set -euo pipefail
out=${1:?usage: make_review_songs.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
S="sox -q -r 44100 -c 1 -b 16 -n"
calc() { awk "BEGIN { print $1 }"; }

# kick DIR BEAT_SECONDS: one beat of a kick falling from 130 Hz to 40 Hz.
beat_kick() { $S "$work/kick_$2.wav" synth 0.22 sine 130:40 fade l 0 0.22 0.2 pad 0 "$(calc "$1 - 0.22")"; }
# note FILE SECONDS WAVE HZ GAIN
note() { $S "$1" synth "$2" "$3" "$4" fade 0.005 "$2" 0.03 gain "$5"; }
# sequence OUT BEAT WAVE GAIN HZ...: one note per beat (0 for a rest).
sequence() {
  local outf=$1 beat=$2 wave=$3 gain=$4; shift 4
  local parts=() i=0
  for hz in "$@"; do
    if [ "$hz" = 0 ]; then $S "$work/n$i.wav" trim 0 "$beat"; else note "$work/n$i.wav" "$beat" "$wave" "$hz" "$gain"; fi
    parts+=("$work/n$i.wav"); i=$((i + 1))
  done
  sox -q "${parts[@]}" "$outf"
}
# band OUT BPM BARS BASS MELODY: kick on every beat, a saw bass on the beats, a square melody on
# the half beats, the four-bar patterns repeated.
band() {
  local outf=$1 bpm=$2 bars=$3 bass=$4 melody=$5
  local beat; beat=$(calc "60 / $bpm")
  local half; half=$(calc "$beat / 2")
  beat_kick "$beat" "$bpm"
  sox -q "$work/kick_$bpm.wav" "$work/kicks.wav" repeat $((bars * 4 - 1))
  # shellcheck disable=SC2086
  sequence "$work/bass1.wav" "$beat" sawtooth -12 $bass
  sox -q "$work/bass1.wav" "$work/bass.wav" repeat $((bars / 4 - 1))
  # shellcheck disable=SC2086
  sequence "$work/mel1.wav" "$half" square -22 $melody
  sox -q "$work/mel1.wav" "$work/mel.wav" repeat $((bars / 4 - 1))
  sox -q -m "$work/kicks.wav" "$work/bass.wav" "$work/mel.wav" "$outf" norm -6
}
stereo() { sox -q "$1" -c 2 "$2" remix 1 1; }
silence() { $S "$1" trim 0 "$2"; }

make_set() {
  local set=$1 bpm=$2 bass=$3 melody=$4 acoustic_bpm=$5 chords=$6 text=$7 voice=$8 loud_bpm=$9
  # Kick, bass and melody, three seconds of digital silence, then the loud ending.
  band "$work/verse.wav" "$bpm" 8 "$bass" "$melody"
  silence "$work/gap.wav" 3
  sox -q "$work/verse.wav" "$work/end.wav" trim 0 8 overdrive 12 gain -1 norm -0.5
  sox -q "$work/verse.wav" "$work/gap.wav" "$work/end.wav" "$work/song.wav"
  stereo "$work/song.wav" "$out/$set-beat.wav"
  # Quiet acoustic: plucked chords, slow, about 24 dB down.
  local beat; beat=$(calc "60 / $acoustic_bpm")
  local parts=() i=0
  for c in $chords; do
    $S "$work/c$i.wav" synth "$beat" pluck "$c" pluck "$(calc "$c * 1.26")" pluck "$(calc "$c * 1.5")" \
      fade 0 "$beat" 0.1 gain -6
    parts+=("$work/c$i.wav"); i=$((i + 1))
  done
  sox -q "${parts[@]}" "$work/ac1.wav"
  sox -q "$work/ac1.wav" "$work/ac.wav" repeat 3 norm -24
  stereo "$work/ac.wav" "$out/$set-acoustic.wav"
  # Speech.
  espeak-ng -v "$voice" -s 150 -w "$work/speech22.wav" "$text"
  sox -q "$work/speech22.wav" -r 44100 -c 2 "$out/$set-speech.wav" norm -3
  # Loud and fast: the band overdriven.
  band "$work/fast.wav" "$loud_bpm" 8 "$bass" "$melody"
  sox -q "$work/fast.wav" -c 2 "$out/$set-loud.wav" overdrive 20 norm -0.3 remix 1 1
  # Digital silence.
  $S -c 2 "$out/$set-silence.wav" trim 0 10
}

make_set seen 128 "55 55 82 73 65 65 49 49 55 55 82 73 98 87 73 65" \
  "440 0 523 587 659 0 587 523 440 0 392 440 523 0 0 0 440 0 523 587 659 784 659 587 523 0 440 392 440 0 0 0" \
  72 "196 196 262 247 220 220 175 196" \
  "The built-in collection is chosen while the music plays. Every bene should answer the beat and the spectrum, and still move in silence." \
  en 150
make_set unseen 120 "41 41 62 55 46 46 69 62 41 41 62 55 49 49 55 62" \
  "330 392 0 494 440 0 392 330 294 0 330 392 440 0 0 0 330 392 0 494 587 0 494 440 392 0 330 294 330 0 0 0" \
  90 "220 220 165 165 196 196 147 147" \
  "Somewhere a listener leaves the picture running for an hour. Nothing in it should flash, freeze or fade to black." \
  en-us 172
ls -la "$out"
