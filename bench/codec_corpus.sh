#!/usr/bin/env bash
# The packer over Debian's heroes-sound-tracks: for each setting, the total bytes of the 13
# images and the mean SNR of their samples as the player decodes them (from --report).
#
#   bench/codec_corpus.sh [CAPSULE_PACK]
set -euo pipefail
cd "$(dirname "$0")/.."
pack="${1:-build/release/tools/capsule-pack}"
[ -x "$pack" ] || { cmake --preset release >/dev/null && cmake --build --preset release --target capsule-pack >/dev/null; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for setting in "auto 20" "auto 30" "imaadpcm 20" "msadpcm 20"; do
  set -- $setting
  total=0
  : >"$work/report"
  for song in /usr/share/games/heroes/mod/*.xm; do
    "$pack" --codec "$1" --min-snr "$2" --report "$song" "$work/song.img" 2>/dev/null >>"$work/report"
    total=$((total + $(stat -c %s "$work/song.img")))
  done
  awk -v c="$1" -v f="$2" -v t="$total" '$1 ~ /^[0-9]+$/ && $NF != "-" { s += $NF; n++ }
    END { printf "--codec %-8s --min-snr %s: %9d image bytes, %d samples, mean SNR %.2f dB\n", c, f, t, n, s / n }' \
    "$work/report"
done
