#!/usr/bin/env bash
# The player's CPU cost: the embedded song played for SECONDS through a private PulseAudio
# server with a null sink, and the processor time of the whole process (all its threads, user
# and system) read from /proc, as a percentage of one core, with one line per thread. Every
# PLAYER named (default: this build's) is measured in the same run, and then, for scale, aplay
# playing the same audio as a WAVE file.
#
#   bench/player_cpu.sh [SECONDS] [PLAYER...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
players=("$@")
if [ ${#players[@]} -eq 0 ]; then
  players=(build/release/capsule)
  cmake --preset release >/dev/null && cmake --build --preset release --target capsule capsule-render >/dev/null
fi
player="${players[0]}"

source bench/private_pulse.sh

ticks=$(getconf CLK_TCK)
cpu() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$1"; }  # user + system ticks, after the name
measure() {  # PROGRAM...: sets percent, of one core over $seconds after its first second
  "$@" </dev/null >/dev/null 2>&1 &
  pid=$!
  sleep 1  # past the start-up: loading and decoding are not playing
  declare -gA before=()
  for t in /proc/$pid/task/*; do before[$(basename "$t")]=$(cpu "$t/stat"); done
  local start end
  start=$(cpu /proc/$pid/stat)
  sleep "$seconds"
  end=$(cpu /proc/$pid/stat)
  percent=$(awk -v d=$((end - start)) -v t="$ticks" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * d / t / s }')
}

# Each player, thread by thread.
for one in "${players[@]}"; do
  measure "$one"
  echo "$one: $percent % of one core over $seconds s of its song (all threads)"
  for t in /proc/$pid/task/*; do
    id=$(basename "$t")
    awk -v d=$(( $(cpu "$t/stat") - ${before[$id]:-0} )) -v t="$ticks" -v s="$seconds" -v n="$(cat "$t/comm")" \
      'BEGIN { printf "  thread %-16s %.2f %%\n", n, 100 * d / t / s }'
  done
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
done

# For scale, in the same run: aplay playing the same song as a WAVE file through the same server.
if true; then
  render="$(dirname "$player")/tools/capsule-render"
  image="$(dirname "$player")/capsule_embedded_song.img"
  if [ -x "$render" ] && [ -f "$image" ]; then
    "$render" --seconds $((seconds + 5)) "$image" "$dir/song.wav"
    measure aplay -q "$dir/song.wav"
    echo "aplay of the same audio as a WAVE file: $percent % of one core"
  fi
fi
