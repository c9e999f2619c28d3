#!/usr/bin/env bash
# The interpolation filters side by side with openmpt123's, in one run. Purity: a pure sine
# (8 frames a cycle, looped) played at notes from C-5 to E-7, rendered by this build's
# capsule-render and by openmpt123 at each filter length (2, 4, 8), and measured as the
# musician's check does: the energy above 10 kHz against the whole, for notes below 10 kHz all
# of it error (aliasing and images), in dB below (more is purer); and how much of the top of
# the sample's band each keeps (a sine of 3 frames a cycle against one of 32, in dB). Speed:
# the median CPU time of three renders of each MODULE (SECONDS of it, to a file, as
# openmpt123 renders) with the 8-tap filters and capsule's linear, as multiples of real time.
# Needs openmpt123 (Debian's package).
#
#   bench/interpolation_compare.sh SECONDS MODULE...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="$1"
shift
cmake --preset release >/dev/null
cmake --build --preset release --target capsule-render pitch-track >/dev/null
bin="$PWD/build/release"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

wav_to_raw() { python3 bench/wav_data.py "$1" "$2"; }  # the data chunk of a WAVE file
openmpt_raw() {  # openmpt123's render of $1 with filter $2 into $3
  (cd "$work" && openmpt123 --quiet --force --render --samplerate 44100 --no-float --filter "$2" \
    --dither 0 "$1" >/dev/null 2>&1)
  wav_to_raw "$work/$1.wav" "$3"
}
above() { "$bin/bench/pitch-track" purity "$1" | sed 's/.*above 10 kHz \([0-9.-]*\) dB.*/\1/'; }
level() {  # RMS of the left side over the second second, in dB
  python3 - "$1" <<'PY'
import math, struct, sys
d = open(sys.argv[1], 'rb').read()
n = len(d) // 4
left = struct.unpack('<%dh' % (2 * n), d[:4 * n])[0::2][44100:88200]
print('%.2f' % (10 * math.log10(sum(x * x for x in left) / len(left))))
PY
}

echo "== energy above 10 kHz, dB below the whole (more is purer)"
printf '%-6s %8s' note Hz
for f in 2 4 8; do printf ' %10s %10s' "capsule $f" "openmpt $f"; done
echo
for note in 60 72 84 88; do
  "$bin/bench/pitch-track" write-tone "$work/tone$note.xm" "$note"
  printf '%-6s' "$note"
  hz=""
  for f in 2 4 8; do
    "$bin/tools/capsule-render" --interpolation "$f" "$work/tone$note.xm" "$work/c.raw"
    openmpt_raw "tone$note.xm" "$f" "$work/o.raw"
    [ -n "$hz" ] || { hz=$("$bin/bench/pitch-track" purity "$work/c.raw" | sed 's/fundamental \([0-9]*\) Hz.*/\1/'); printf ' %8s' "$hz"; }
    printf ' %10s %10s' "$(above "$work/c.raw")" "$(above "$work/o.raw")"
  done
  echo
done

echo "== the top of the band: a sine of 3 frames a cycle against one of 32 at C-4, dB"
"$bin/bench/pitch-track" write-tone "$work/low.xm" 49 32
"$bin/bench/pitch-track" write-tone "$work/top.xm" 49 3
for f in 2 4 8; do
  "$bin/tools/capsule-render" --interpolation "$f" "$work/low.xm" "$work/cl.raw"
  "$bin/tools/capsule-render" --interpolation "$f" "$work/top.xm" "$work/ct.raw"
  openmpt_raw low.xm "$f" "$work/ol.raw"
  openmpt_raw top.xm "$f" "$work/ot.raw"
  awk -v f="$f" -v cl="$(level "$work/cl.raw")" -v ct="$(level "$work/ct.raw")" \
      -v ol="$(level "$work/ol.raw")" -v ot="$(level "$work/ot.raw")" \
      'BEGIN { printf "filter %s: capsule %+.2f dB, openmpt123 %+.2f dB\n", f, ct - cl, ot - ol }'
done

echo "== speed, $seconds s of each module, multiples of real time (median CPU time of 3)"
cpu() {  # median CPU seconds of three runs of a command
  for _ in 1 2 3; do
    /usr/bin/time -f "%U %S" -o "$work/t" "$@" >/dev/null 2>&1
    awk '{ printf "%.3f\n", $1 + $2 }' "$work/t"
  done | sort -n | sed -n 2p
}
printf '%-26s %12s %12s %12s %16s\n' module "openmpt 8" "capsule 8" "capsule 2" "capsule 8/openmpt"
for module in "$@"; do
  name=$(basename "$module")
  cp "$module" "$work/$name"
  t_mpt=$(cd "$work" && cpu openmpt123 --quiet --force --render --samplerate 44100 --no-float \
    --filter 8 --dither 0 --repeat -1 --end-time "$seconds" "$name")
  t_sinc=$(cpu "$bin/tools/capsule-render" --interpolation 8 --seconds "$seconds" "$module" "$work/c.wav")
  t_lin=$(cpu "$bin/tools/capsule-render" --seconds "$seconds" "$module" "$work/c.wav")
  awk -v n="$name" -v s="$seconds" -v m="$t_mpt" -v c="$t_sinc" -v l="$t_lin" 'BEGIN {
    x = l > 0 ? sprintf("%12.0f", s / l) : sprintf("%12s", "> " s / 0.01)
    printf "%-26s %12.0f %12.0f %s %15.2fx\n", n, s / m, s / c, x, m / c }'
done
