#!/usr/bin/env bash
# The work of rendering modules, counted in instructions rather than seconds: this build's
# capsule-render (the module as it reads) and libxmp with linear interpolation, each rendering
# SECONDS of audio under valgrind's callgrind, which counts the same on a busy machine as on an
# idle one (wall-clock speed on a shared machine varies by a fifth from run to run). The mixer
# takes its AVX2 loops there (valgrind has no AVX-512); start-up and loading count in both.
#
#   bench/compare_format_instructions.sh SECONDS MODULE...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="$1"
shift
command -v valgrind >/dev/null || { echo "valgrind is needed"; exit 1; }
cmake --preset release >/dev/null
cmake --build --preset release --target capsule-render xmp-render >/dev/null
count() {  # instructions a command executes
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/refs:/ { gsub(",", "", $4); print $4 }'
}
printf '%-24s %16s %16s %12s\n' module "libxmp instr" "capsule instr" "xmp/capsule"
for module in "$@"; do
  x=$(count build/release/bench/xmp-render "$seconds" "$module")
  c=$(count build/release/tools/capsule-render --seconds "$seconds" "$module" -)
  awk -v n="$(basename "$module")" -v x="$x" -v c="$c" 'BEGIN {
    printf "%-24s %16.0f %16.0f %11.2fx\n", n, x, c, x / c }'
done
