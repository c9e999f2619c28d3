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

# Two songs in one target, each under its own symbol, declared in the generated header; packed
# once, and again only for the song whose options change.
mkdir -p "$work/two"
cat >"$work/two/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(two LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(capsule REQUIRED)
set(SECOND_OPTIONS "--codec;alaw" CACHE STRING "")
add_executable(two main.cpp)
target_link_libraries(two PRIVATE capsule::capsule)
capsule_embed_song(two "$song" SYMBOL kFirst)
capsule_embed_song(two "$song" SYMBOL kSecond OPTIONS \${SECOND_OPTIONS})
CMAKE
cat >"$work/two/main.cpp" <<'CPP'
#include <capsule/capsule.hpp>
#include <cstdio>
#include "embedded_songs.h"
int main() {
  const auto first = capsule::Module::load(capsule::kFirst, capsule::kFirstSize);
  const auto second = capsule::Module::load(capsule::kSecond, capsule::kSecondSize);
  std::printf("%u %u\n", capsule::kFirstSize, capsule::kSecondSize);
  return first && second ? 0 : 1;
}
CPP
packs() { grep -c "Packing" "$1" || true; }
cmake -S "$work/two" -B "$work/two/build" -G "$generator" -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/two/build" >"$work/first.log" 2>&1 || { cat "$work/first.log"; exit 1; }
sizes=$("$work/two/build/two") || { echo "the two songs did not load"; exit 1; }
cmake --build "$work/two/build" >"$work/again.log" 2>&1
cmake -S "$work/two" -B "$work/two/build" -DSECOND_OPTIONS="--codec;mulaw" >"$work/configure.log"
cmake --build "$work/two/build" >"$work/changed.log" 2>&1 || { cat "$work/changed.log"; exit 1; }
[[ $(packs "$work/first.log") == 2 && $(packs "$work/again.log") == 0 && $(packs "$work/changed.log") == 1 ]] ||
  { echo "packed $(packs "$work/first.log"), then $(packs "$work/again.log"), then $(packs "$work/changed.log") times"; exit 1; }
echo "installed, built outside the tree and ran: $said; the crossfade example wrote 3 s; two songs in one target ($sizes bytes) packed 2, 0, then 1 times"
