#!/usr/bin/env bash
# Whole-song render speed, side by side in one run: this build's capsule-render, the same tool
# built from a reference commit (by default the last one before the fast mixer), and libxmp
# with linear interpolation. Each figure is the median CPU time (user + system) of three runs
# of the whole process rendering SECONDS of audio to nothing, shown as a multiple of real time.
# Also prints the mixer benchmark of both builds.
#
#   bench/compare_speed.sh [REFERENCE_COMMIT] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
ref="${1:-9aad101}"
seconds="${2:-1800}"
runs=3

apt_missing=()
for p in libxmp-dev heroes-sound-tracks time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || apt_missing+=("$p")
done
if [ ${#apt_missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq && $sudo apt-get install -y -qq "${apt_missing[@]}" >/dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release --target capsule-render capsule-pack capsule_bench xmp-render stress-song >/dev/null
new=build/release/tools/capsule-render

# The reference commit, built once into its own work tree.
refbuild=$(bench/reference_build.sh "$ref" capsule-render capsule_bench)
old="$refbuild/tools/capsule-render"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
songs=(/usr/share/games/heroes/mod/heroes01.xm /usr/share/games/heroes/mod/endscroll.xm build/release/stress.xm)

cpu() {  # median CPU seconds of three runs of a command
  for _ in $(seq $runs); do
    /usr/bin/time -f "%U %S" -o "$work/t" "$@" >/dev/null
    awk '{ printf "%.3f\n", $1 + $2 }' "$work/t"
  done | sort -n | sed -n 2p
}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
echo "rendering $seconds s of each song; images packed with --codec alaw; median CPU of $runs runs"
printf '%-12s %4s %12s %12s %12s %10s %10s\n' song chans "libxmp xRT" "before xRT" "now xRT" "now/xmp" "now/before"
for song in "${songs[@]}"; do
  name=$(basename "$song" .xm)
  build/release/tools/capsule-pack --codec alaw "$song" "$work/$name.img"
  channels=$(od -An -tu2 -j68 -N2 "$song" | tr -d ' ')
  t_xmp=$(cpu build/release/bench/xmp-render "$seconds" "$song")
  t_old=$(cpu "$old" --seconds "$seconds" "$work/$name.img" -)
  t_new=$(cpu "$new" --seconds "$seconds" "$work/$name.img" -)
  awk -v n="$name" -v c="$channels" -v s="$seconds" -v x="$t_xmp" -v o="$t_old" -v w="$t_new" 'BEGIN {
    printf "%-12s %4d %12.0f %12.0f %12.0f %9.2fx %9.2fx\n", n, c, s / x, s / o, s / w, x / w, o / w }'
done

echo
# The two builds take turns, three rounds of five repetitions each, pinned to one core. On a
# shared virtual machine, other guests only ever slow a repetition down, and by 30-50 % for
# seconds at a time, so each figure is the fastest of its 15 repetitions (medians moved by a
# third between runs of the same two builds).
echo "mixer, voice-frames per second, fastest of 3 alternating rounds of 5, pinned to one core (before -> now):"
core=$(($(nproc) - 1))
mixer() {  # every repetition of each mixer case, one line each
  taskset -c "$core" "$1" --benchmark_filter=mixerCase --benchmark_repetitions=5 --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"mixerCase/ && !/_(mean|median|stddev|cv)"/ { gsub(/"/, "", $1); print $1, $NF }'
}
: >"$work/old.txt"
: >"$work/new.txt"
for _ in 1 2 3; do
  mixer "$refbuild/bench/capsule_bench" >> "$work/old.txt"
  mixer build/release/bench/capsule_bench >> "$work/new.txt"
done
fastest() {  # the case's best repetition, sorted by case
  awk '$2 > best[$1] { best[$1] = $2 } END { for (c in best) print c, best[c] }' "$1" | sort
}
join <(fastest "$work/old.txt") <(fastest "$work/new.txt") |
  awk '{ printf "  %-32s %8.0fM -> %8.0fM  %5.2fx\n", $1, $2 / 1e6, $3 / 1e6, $3 / $2 }'
