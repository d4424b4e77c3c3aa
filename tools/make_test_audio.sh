#!/usr/bin/env bash
# Writes assets/test_audio.pcm (or, with "osteo" as second argument, assets/osteo.pcm, an osteopathy
# consultation), the recording the app streams instead of the microphone when test audio
# is switched on: a short German consultation spoken by espeak-ng, as raw 16 kHz mono signed 16-bit
# little-endian PCM (what the live session sends). Needs espeak-ng and sox (scripts/setup installs both).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
sample="${2:-default}"
if [ "$sample" = "osteo" ]; then
    out="${1:-$root/assets/osteo.pcm}"
else
    out="${1:-$root/assets/test_audio.pcm}"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

text="Guten Tag, Frau Berger, was führt Sie heute zu mir? \
Ich habe seit drei Tagen Halsschmerzen und kann kaum schlucken. Fieber hatte ich nicht. \
Dann schaue ich mir das einmal an. Der Rachen ist gerötet, die Mandeln sind geschwollen, ohne Beläge. \
Das ist eine akute Mandelentzündung. Nehmen Sie bei Bedarf Ibuprofen."

if [ "$sample" = "osteo" ]; then
    text="Guten Morgen, Herr Albers, wie geht es dem Rücken seit der letzten Behandlung? \
Besser, aber beim Bücken zieht es noch links im unteren Rücken. \
Ich taste einmal die Lendenwirbelsäule ab. Das Iliosakralgelenk links ist blockiert, die Muskulatur verspannt. \
Wir lösen das heute mit sanfter Mobilisation. Bitte machen Sie die Dehnübungen zweimal täglich."
fi
espeak-ng -v de -s 165 -w "$work/speech.wav" "$text"
# Resampled with sox's band-limited converter; a little headroom keeps peaks off full scale.
sox "$work/speech.wav" -t raw -r 16000 -c 1 -b 16 -e signed-integer -L "$out" gain -n -3
bytes=$(stat -c %s "$out")
echo "make_test_audio: wrote $out ($bytes bytes, $((bytes / 32000)) s)"
