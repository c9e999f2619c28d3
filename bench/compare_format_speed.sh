#!/usr/bin/env bash
# Render speed of modules of any format the engine reads, side by side in one run: this build's
# capsule-render (the module as it reads, no packing) and libxmp with linear interpolation, each
# the median CPU time (user + system) of three runs of the whole process rendering SECONDS of
# audio to nothing, as a multiple of real time.
#
#   bench/compare_format_speed.sh SECONDS MODULE...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="$1"
shift
cmake --preset release >/dev/null
cmake --build --preset release --target capsule-render xmp-render >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpu() {  # median CPU seconds of three runs of a command
  for _ in 1 2 3; do
    /usr/bin/time -f "%U %S" -o "$work/t" "$@" >/dev/null
    awk '{ printf "%.3f\n", $1 + $2 }' "$work/t"
  done | sort -n | sed -n 2p
}
printf '%-22s %12s %12s %10s\n' module "libxmp xRT" "capsule xRT" "capsule/xmp"
for module in "$@"; do
  t_xmp=$(cpu build/release/bench/xmp-render "$seconds" "$module")
  t_new=$(cpu build/release/tools/capsule-render --seconds "$seconds" "$module" -)
  awk -v n="$(basename "$module")" -v s="$seconds" -v x="$t_xmp" -v w="$t_new" 'BEGIN {
    printf "%-22s %12.0f %12.0f %9.2fx\n", n, s / x, s / w, x / w }'
done
