#!/usr/bin/env bash
# Previews under load: a steady tone (a looped sine, repeated without a break) played for
# SECONDS by capsule-play (its default 150 ms, and 70 ms as before), openmpt123 and xmp in turn
# through a private PulseAudio server with a null sink, while LOAD busy loops share the
# machine's cores; the sink's monitor is recorded, and every silence of 5 ms or more within the
# sound is counted. Needs openmpt123 and xmp (Debian's packages).
#   [LOAD=10] bench/preview_gaps.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
load="${LOAD:-10}"
cmake --preset release >/dev/null && cmake --build --preset release --target capsule-play pitch-track >/dev/null
source bench/private_pulse.sh
song="$dir/tone.xm"
build/release/bench/pitch-track write-tone "$song" 61
gaps() {  # gaps of 5 ms or more in a raw s16le stereo recording, within its sound
  python3 - "$1" <<'PY'
import array, sys
a = array.array('h'); a.frombytes(open(sys.argv[1], 'rb').read())
quiet = [abs(a[i]) < 4 and abs(a[i + 1]) < 4 for i in range(0, len(a) - 1, 2)]
first = quiet.index(False) if False in quiet else len(quiet)
last = len(quiet) - 1 - quiet[::-1].index(False) if False in quiet else 0
runs, total, run = 0, 0, 0
for q in quiet[first:last + 1]:
    if q:
        run += 1
    else:
        if run >= 220: runs += 1; total += run
        run = 0
print(f"{runs} gaps, {total / 44.1:.0f} ms of silence in {(last - first) / 44100:.1f} s of sound")
PY
}
busy=()
for _ in $(seq "$load"); do sh -c 'while :; do :; done' & busy+=($!); done
trap 'kill "${busy[@]}" 2>/dev/null; cleanup' EXIT
# Each as a user without the right to real-time scheduling (the usual desktop), unless
# REALTIME=1: as root, capsule's feeder and device threads would take real-time priority and
# the load would not reach them.
as=()
if [ "${REALTIME:-0}" != 1 ] && [ "$(id -u)" = 0 ]; then
  chmod 755 "$dir" "$dir/run" 2>/dev/null || true
  chmod 777 "$dir/pulse.sock"
  cp "$song" /tmp/capsule-preview-tone.xm && chmod 644 /tmp/capsule-preview-tone.xm
  song=/tmp/capsule-preview-tone.xm
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/tmp PULSE_SERVER="$PULSE_SERVER")
fi
players=("build/release/capsule-play $song" "build/release/capsule-play --latency 70 $song"
         "openmpt123 --batch --quiet --repeat -1 $song" "xmp -q --loop $song")
names=("capsule-play (150 ms)" "capsule-play --latency 70" "openmpt123" "xmp")
echo "load $load on $(nproc) cores, $seconds s each$([ ${#as[@]} -gt 0 ] && echo ", as a user without real-time scheduling")"
for i in "${!players[@]}"; do
  parec -d capsule.monitor --raw --format=s16le --rate=44100 --channels=2 --latency-msec=40 "$dir/rec.raw" &
  recorder=$!
  sleep 1
  "${as[@]}" ${players[$i]} </dev/null >/dev/null 2>&1 &
  pid=$!
  sleep "$seconds"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  sleep 0.5
  kill -INT "$recorder"; wait "$recorder" 2>/dev/null || true
  echo "${names[$i]}: $(gaps "$dir/rec.raw")"
done
