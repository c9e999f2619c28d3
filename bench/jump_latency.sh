#!/usr/bin/env bash
# How long an output's jump takes to be heard on the demo song, through a private sound server.
#
#   bench/jump_latency.sh [JUMPS]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null && cmake --build --preset release --target jump-latency capsule >/dev/null
source bench/private_pulse.sh
build/release/bench/jump-latency build/release/capsule_embedded_song.img "${1:-20}"
