#!/usr/bin/env bash
# Packs every corpus song at capsule-pack's defaults into OUT_DIR, once per build tree, for all
# the suites that play real songs: OUT_DIR PACKER [FASTER_PACKER]. FASTER_PACKER, when it is
# there, is the optimised build's (the sanitizer builds' own packer is many times slower and
# tests nothing new on these songs). Without the corpus OUT_DIR stays empty and the suites skip.
set -euo pipefail
out="$1"
packer="$2"
if [ -n "${3:-}" ] && [ -x "$3" ]; then packer="$3"; fi
corpus=/usr/share/games/heroes/mod
rm -rf "$out"
mkdir -p "$out"
[ -d "$corpus" ] || { echo "heroes-sound-tracks is not installed: nothing to pack"; exit 0; }
export packer out
ls "$corpus"/*.xm | xargs -P "$(nproc)" -I{} bash -c '"$packer" "{}" "$out/$(basename "{}" .xm).img"'
echo "packed $(ls "$out" | wc -l) songs with $packer"
