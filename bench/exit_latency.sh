#!/usr/bin/env bash
# How soon the entry program ends after Escape: it plays the song it carries through a private
# sound server under a pseudo-terminal for two seconds, is sent Escape, and the time to its exit
# is measured, ROUNDS times (default 10); prints the fastest, the median and the slowest.
#
#   [ROUNDS=N] bench/exit_latency.sh [PLAYER]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null && cmake --build --preset release --target capsule >/dev/null
player="${1:-build/release/capsule}"
source bench/private_pulse.sh
python3 - "$player" "${ROUNDS:-10}" <<'PY'
import os, pty, select, sys, time
player, rounds = sys.argv[1], int(sys.argv[2])
times = []
for _ in range(rounds):
    pid, master = pty.fork()
    if pid == 0:
        os.execv(player, [player])
    time.sleep(2.0)  # playing
    os.write(master, b"\x1b")
    asked = time.monotonic()
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        select.select([master], [], [], 0.0005)
        try:
            os.read(master, 4096)
        except OSError:
            pass
    times.append((time.monotonic() - asked) * 1000)
    os.close(master)
times.sort()
print("exit after Escape, %d rounds: fastest %.1f ms, median %.1f ms, slowest %.1f ms"
      % (rounds, times[0], times[len(times) // 2], times[-1]))
PY
