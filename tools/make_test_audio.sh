#!/usr/bin/env bash
# Writes assets/test_audio.pcm, the recording the app streams instead of the microphone when test audio
# is switched on: a short German consultation spoken by espeak-ng, as raw 16 kHz mono signed 16-bit
# little-endian PCM (what the live session sends). Needs espeak-ng and sox (scripts/setup installs both).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/assets/test_audio.pcm}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

text="Guten Tag, Frau Berger, was führt Sie heute zu mir? \
Ich habe seit drei Tagen Halsschmerzen und kann kaum schlucken. Fieber hatte ich nicht. \
Dann schaue ich mir das einmal an. Der Rachen ist gerötet, die Mandeln sind geschwollen, ohne Beläge. \
Das ist eine akute Mandelentzündung. Nehmen Sie bei Bedarf Ibuprofen."

espeak-ng -v de -s 165 -w "$work/speech.wav" "$text"
# Resampled with sox's band-limited converter; a little headroom keeps peaks off full scale.
sox "$work/speech.wav" -t raw -r 16000 -c 1 -b 16 -e signed-integer -L "$out" gain -n -3
bytes=$(stat -c %s "$out")
echo "make_test_audio: wrote $out ($bytes bytes, $((bytes / 32000)) s)"
