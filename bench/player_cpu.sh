#!/usr/bin/env bash
# The player's CPU cost: the embedded song played for SECONDS through a private PulseAudio
# server with a null sink, and the processor time of the whole process (all its threads) read
# from /proc (schedstat, in nanoseconds), as a percentage of one core. Every PLAYER named
# (default: this build's) is measured, and for scale a program that only sleeps 5 ms at a time
# (the feeder's poll alone) and aplay playing the same audio as a WAVE file: once as it chooses
# (a half-second buffer) and once with the player's ALSA buffer (60 ms in periods of 20 ms),
# which is as deep as a 120 ms ring kept 100 ms ahead allows.
#
# On a virtual machine the cost of a wake-up varies by several times from one run to the next,
# so the programs are measured in turn, ROUNDS times (default 5), each with a fresh sound
# server, and the script prints the whole time (CPU over all rounds), the median round and the
# range, the cost by thread over all rounds, and the wake-ups per second (voluntary context
# switches), which do not depend on the machine's mood.
#
#   [ROUNDS=N] bench/player_cpu.sh [SECONDS] [PLAYER...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
rounds="${ROUNDS:-5}"
players=("$@")
cmake --preset release >/dev/null && cmake --build --preset release --target capsule capsule-render poll-floor >/dev/null
[ ${#players[@]} -eq 0 ] && players=(build/release/capsule)
for p in "${players[@]}"; do
  [ -x "$p" ] || { echo "player_cpu.sh: $p: not an executable" >&2; exit 1; }
done
render=build/release/tools/capsule-render
image=build/release/capsule_embedded_song.img
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$render" --seconds $((seconds + 5)) "$image" "$scratch/song.wav"
programs=("${players[@]}" build/release/bench/poll-floor "aplay -q $scratch/song.wav" "aplay -q --buffer-time=60000 --period-time=20000 $scratch/song.wav")

runtime() { cut -d' ' -f1 "$1/schedstat"; }
switches() { awk '/^voluntary_ctxt_switches/ { print $2 }' "$1/status"; }

# One program for $seconds after its first second, with its own sound server; appends
# "round-ns switches" to $scratch/N.rounds and "thread ns" lines to $scratch/N.threads.
measure() {  # N PROGRAM...
  (
    n=$1; shift
    source bench/private_pulse.sh
    "$@" </dev/null >/dev/null 2>&1 &
    pid=$!
    sleep 1  # past the start-up: loading and decoding are not playing
    declare -A ns=() sw=()
    for t in /proc/$pid/task/*; do ns[$t]=$(runtime "$t"); sw[$t]=$(switches "$t"); done
    sleep "$seconds"
    total=0 woken=0
    for t in /proc/$pid/task/*; do
      d=$(( $(runtime "$t") - ${ns[$t]:-0} ))
      total=$((total + d)); woken=$((woken + $(switches "$t") - ${sw[$t]:-0}))
      echo "$(cat "$t/comm") $d" >>"$scratch/$n.threads"
    done
    echo "$total $woken" >>"$scratch/$n.rounds"
    kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  )
}

for _ in $(seq "$rounds"); do
  for n in "${!programs[@]}"; do
    # shellcheck disable=SC2086  # the aplay line is a command with its arguments
    measure "$n" ${programs[$n]}
  done
done

echo "CPU, % of one core ($rounds rounds of $seconds s each, programs in turn):"
printf '%-50s %8s %8s %15s %10s\n' program whole median range wake-ups/s
for n in "${!programs[@]}"; do
  sort -n "$scratch/$n.rounds" | awk -v s="$seconds" -v name="${programs[$n]% *}" '
    { ns[NR] = $1; sum += $1; woken += $2 }
    END {
      median = (NR % 2) ? ns[(NR + 1) / 2] : (ns[NR / 2] + ns[NR / 2 + 1]) / 2
      f = 100 / 1e9 / s
      printf "%-50s %7.2f%% %7.2f%% %6.2f-%6.2f%% %10.0f\n", name, sum * f / NR, median * f, ns[1] * f, ns[NR] * f, woken / NR / s
    }'
  awk -v s="$seconds" -v r="$rounds" '{ t[$1] += $2 } END { for (k in t) printf "  thread %-24s %7.2f%%\n", k, t[k] * 100 / 1e9 / s / r }' \
    "$scratch/$n.threads" | sort
done
