#!/usr/bin/env bash
# Installs this build into a scratch prefix, then configures and builds examples/visualiser and
# examples/crossfade against it as an outside project would, and runs each once.
#   install_test.sh BUILD_DIR SOURCE_DIR SONG.xm GENERATOR
set -euo pipefail
build=$1 source=$2 song=$3 generator=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
for wanted in lib/libcapsule.a include/capsule/capsule.h bin/capsule-pack bin/capsule-render bin/capsule-play \
              lib/cmake/capsule/capsuleConfig.cmake lib/cmake/capsule/CapsuleEmbed.cmake; do
  [[ -e $work/prefix/$wanted ]] || { echo "not installed: $wanted"; exit 1; }
done
# Only the public header: nothing of the source tree is on the include path.
cmake -S "$source/examples/visualiser" -B "$work/build" -G "$generator" \
      -DCMAKE_PREFIX_PATH="$work/prefix" -DSONG="$song" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
# It runs: without a device it says so in one line and exits with 1.
status=0
said=$(CAPSULE_ALSA_DEVICE=hw:99 "$work/build/visualiser" </dev/null 2>&1) || status=$?
if [[ $status != 1 || $said != "visualiser: cannot open audio output:"* ]]; then
  echo "unexpected run: status $status: $said"
  exit 1
fi
# The crossfade example renders into its own buffer: two songs, one WAVE file.
cmake -S "$source/examples/crossfade" -B "$work/crossfade" -G "$generator" \
      -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/crossfade" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
image="$build/capsule_embedded_song.img"
"$work/crossfade/crossfade" "$image" "$image" "$work/mix.wav" 1 1 3 >/dev/null
[[ $(stat -c %s "$work/mix.wav") == $((44 + 3 * 44100 * 4)) ]] || { echo "crossfade wrote the wrong size"; exit 1; }
echo "installed, built outside the tree and ran: $said; the crossfade example wrote 3 s"
