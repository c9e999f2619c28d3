#!/usr/bin/env bash
# Renders byte for byte against a reference commit: every heroes-sound-tracks module, the demo
# and stress songs and the test images, each packed once by this build's capsule-pack, rendered
# by this build's capsule-render and by the reference commit's at 8000, 44100, 48000 and 96000
# Hz, and compared with their records. Prints one line per song and rate; exits non-zero on any difference but those of songs on the
# Amiga table against a reference from before it.
#
#   bench/renders_unchanged.sh [REFERENCE_COMMIT] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
ref=$(git rev-parse --short "${1:-HEAD}")  # resolved once: commits made meanwhile do not move it
seconds="${2:-60}"

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
new=build/release/tools/capsule-render

old="$(bench/reference_build.sh "$ref" capsule-render)/tools/capsule-render"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
songs=(/usr/share/games/heroes/mod/*.xm build/release/demo.xm build/release/stress.xm tests/fuzz/seeds/xm/*.xm)
images=()
for song in "${songs[@]}"; do
  image="$work/$(basename "$song" .xm).img"
  build/release/tools/capsule-pack "$song" "$image" >/dev/null
  images+=("$image")
done
images+=(tests/fuzz/seeds/image/*.img)

echo "reference $ref, $seconds s of each song"
differ=0
for image in "${images[@]}"; do
  for rate in 8000 44100 48000 96000; do
    # At the entry program's start of 100: the default of the commits before the tracker's level.
    "$old" --global-volume 100 --rate "$rate" --seconds "$seconds" --records "$work/old.txt" "$image" "$work/old.raw" 2>/dev/null
    "$new" --global-volume 100 --rate "$rate" --seconds "$seconds" --records "$work/new.txt" "$image" "$work/new.raw" 2>/dev/null
    if cmp -s "$work/old.raw" "$work/new.raw" && cmp -s "$work/old.txt" "$work/new.txt"; then
      result="identical"
    else
      result="DIFFERENT"
      differ=1
    fi
    printf '%-24s %6d Hz  %10d bytes  %s\n' "$(basename "$image" .img)" "$rate" "$(stat -c %s "$work/new.raw")" "$result"
  done
done
exit $differ
