#!/usr/bin/env bash
# Pitch tracks against the peers: a one-channel module of a pure sine (notes at three finetunes,
# slides up and down, vibrato, arpeggio, tone portamento), on the Amiga table and on linear
# periods, rendered by this build, by openmpt123 (linear interpolation, no dither) and by xmp,
# compared window by window in cents. Needs openmpt123 and xmp (Debian's packages).
#   bench/pitch_compare.sh [REFERENCE_CAPSULE_RENDER]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null && cmake --build --preset release --target capsule-render pitch-track >/dev/null
bin=build/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wav_to_raw() { python3 bench/wav_data.py "$1" "$2"; }  # the data chunk of a WAVE file
for table in amiga linear; do
  "$bin/bench/pitch-track" write "$work/$table.xm" "$table"
  "$bin/tools/capsule-render" "$work/$table.xm" "$work/$table.capsule.raw"
  (cd "$work" && openmpt123 --quiet --render --samplerate 44100 --no-float --filter 2 --dither 0 "$table.xm" >/dev/null 2>&1)
  wav_to_raw "$work/$table.xm.wav" "$work/$table.openmpt.raw"
  xmp -q -f 44100 -o "$work/$table.xmp.raw" "$work/$table.xm" >/dev/null 2>&1
  echo "== $table periods"
  echo "capsule against openmpt123: $("$bin/bench/pitch-track" compare "$work/$table.openmpt.raw" "$work/$table.capsule.raw")"
  echo "capsule against xmp:        $("$bin/bench/pitch-track" compare "$work/$table.xmp.raw" "$work/$table.capsule.raw")"
  echo "xmp against openmpt123:     $("$bin/bench/pitch-track" compare "$work/$table.openmpt.raw" "$work/$table.xmp.raw")"
  if [ $# -ge 1 ]; then
    "$1" "$work/$table.xm" "$work/$table.before.raw" 2>/dev/null
    echo "reference against openmpt123: $("$bin/bench/pitch-track" compare "$work/$table.openmpt.raw" "$work/$table.before.raw")"
  fi
done
