#!/usr/bin/env bash
# Side by side with the peers: each MODULE rendered for SECONDS (default 60) at 44100 Hz by
# openmpt123 (the reference: linear interpolation, no dither), xmp and this build's capsule-render
# at their defaults (capsule-render with --passes 1: the peers stop where the song ends, where
# capsule-render --seconds plays on as a game would; and with --whole-ticks: both peers cut each
# tick to whole frames, where capsule plays the author's exact tempo, which drifts from them by
# up to half a frame a tick), and each held to openmpt123's render (bench/peer_metrics.py): the loudness
# contour's correlation, the level's difference, the left/right balance's correlation; then one
# pass's duration as openmpt123 and capsule-render --info tell it; openmpt123's is the sum of
# the module's subsongs, so capsule's sum is shown beside its first subsong's.
#
#   [SECONDS=N] bench/compare_peers.sh MODULE...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${SECONDS_TO_RENDER:-60}"
missing=()
for p in openmpt123 xmp; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq && $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
cmake --preset release >/dev/null && cmake --build --preset release --target capsule-render >/dev/null
render=build/release/tools/capsule-render
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds_of() {  # M:SS.mmm or MM:SS.mmm to seconds
  awk -F: '{ printf "%.3f\n", $1 * 60 + $2 }'
}

printf '%-28s %-34s %-34s %9s %9s %9s\n' module "xmp against openmpt123" "capsule against openmpt123" \
  "openmpt" "capsule" "all subs"
for module in "$@"; do
  name=$(basename "$module")
  cp "$module" "$work/in"
  openmpt123 --render --samplerate 44100 --no-float --filter 2 --dither 0 --end-time "$seconds" \
    --force --output-type wav "$work/in" >/dev/null 2>&1
  mv "$work/in.wav" "$work/openmpt.wav"
  xmp -q -o "$work/xmp.wav" -f 44100 -t "$seconds" "$module" >/dev/null 2>&1 || true
  "$render" --passes 1 --whole-ticks --seconds "$seconds" "$module" "$work/capsule.wav" 2>"$work/err" ||
    { echo "$name: $(cat "$work/err")"; continue; }
  x=$(python3 bench/peer_metrics.py "$work/openmpt.wav" "$work/xmp.wav" | cut -d'(' -f1)
  c=$(python3 bench/peer_metrics.py "$work/openmpt.wav" "$work/capsule.wav" | cut -d'(' -f1)
  d_mpt=$(openmpt123 --info "$module" 2>/dev/null | awk '/^Duration/ { print $2 }' | seconds_of)
  "$render" --info "$module" >"$work/info"
  d_cap=$(awk '/^duration/ { print $2 }' "$work/info" | seconds_of)
  d_all=$(awk '/^subsong [0-9]+:/ { sub(",", "", $5); print $5 }' "$work/info" | seconds_of |
    awk -v one="$d_cap" '{ t += $1; n++ } END { printf "%.3f", n ? t : one }')
  printf '%-28s %-34s %-34s %8ss %8ss %8ss\n' "$name" "$x" "$c" "$d_mpt" "$d_cap" "$d_all"
done
