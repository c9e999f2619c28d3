#!/usr/bin/env bash
# The package as a packager and its users meet it: the library built alone (no tools, tests,
# benchmarks, device or TrueSpeech: none of libsndfile, ALSA or libavcodec looked for),
# installed, the prefix moved elsewhere, then a C-only CMake project and a C++ one built
# against the moved tree, static and shared, and run. A plugin built on the archive with
# --exclude-libs keeps capsule's symbols to itself.
#   package_test.sh SOURCE_DIR SONG GENERATOR
set -euo pipefail
source=$1 song=$2 generator=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

cmake -S "$source" -B "$work/lib" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DCAPSULE_BUILD_TOOLS=OFF \
      -DCAPSULE_DEVICE=OFF -DCAPSULE_TRUESPEECH=OFF >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
looked=$(grep -E '^(SNDFILE|ALSA|AVCODEC)_' "$work/lib/CMakeCache.txt" || true)
[[ -z $looked ]] || fail "the library alone looked for $looked"
cmake --build "$work/lib" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
cmake --install "$work/lib" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
prefix=$work/moved
grep -rl "$work/first" "$prefix" && fail "the installed package names where it was installed"

mkdir -p "$work/c" "$work/cpp"
cat >"$work/c/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(game C)
find_package(capsule 2 REQUIRED)
add_executable(game_static game.c)
target_link_libraries(game_static PRIVATE capsule::capsule)
add_executable(game_shared game.c)
target_link_libraries(game_shared PRIVATE capsule::shared)
CMAKE
cat >"$work/c/game.c" <<'C'
#include <capsule/capsule_c.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  FILE* f = fopen(argv[1], "rb");
  static unsigned char bytes[1 << 22];
  size_t size = fread(bytes, 1, sizeof bytes, f), rendered = 0;
  capsule_module* module;
  capsule_player* player;
  capsule_output* output;
  char why[200];
  int16_t pcm[2 * 4410];
  fclose(f);
  if (capsule_module_load(bytes, size, &module, why, sizeof why) != CAPSULE_OK) return 1;
  if (capsule_player_create(module, 44100, &player) != CAPSULE_OK) return 1;
  if (capsule_player_render_s16(player, pcm, 4410, &rendered) != CAPSULE_OK || rendered != 4410) return 1;
  if (capsule_output_create(44100, CAPSULE_DEFAULT_LATENCY_MS, &output, why, sizeof why) != CAPSULE_ERROR_DEVICE) return 1;
  printf("C %s: %s\n", capsule_version(), why);
  capsule_player_free(player);
  capsule_module_free(module);
  return 0;
}
C
cat >"$work/cpp/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(game CXX)
find_package(capsule 2 REQUIRED)
add_executable(game_static game.cpp)
target_link_libraries(game_static PRIVATE capsule::capsule)
add_executable(game_shared game.cpp)
target_link_libraries(game_shared PRIVATE capsule::shared)
CMAKE
cat >"$work/cpp/game.cpp" <<'CPP'
#include <capsule/capsule.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>
int main(int, char** argv) {
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string why;
  auto module = capsule::Module::load(bytes.data(), bytes.size(), &why);
  if (!module) return 1;
  auto player = capsule::Player::create(*module, 48000);
  std::vector<float> pcm(2 * 4800);
  if (!player || player->render(pcm.data(), 4800).value() != 4800) return 1;
  if (capsule::Output::create(48000, capsule::kDefaultLatencyMs, &why).error() != capsule::Error::device) return 1;
  std::printf("C++ %s: %u ms\n", capsule_version(), static_cast<unsigned>(player->status()->time_ms));
  return 0;
}
CPP
for project in c cpp; do
  cmake -S "$work/$project" -B "$work/$project/build" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
        >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
  cmake --build "$work/$project/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
  "$work/$project/build/game_static" "$song" >/dev/null || fail "$project, static: it did not play"
  # A shared library from a prefix off the system's paths: CMake gives the program its rpath.
  "$work/$project/build/game_shared" "$song" >/dev/null || fail "$project, shared: it did not play"
done

# A plugin on the static archive re-exports capsule's symbols unless the link keeps them in.
lib=$(dirname "$(find "$prefix" -name libcapsule.a | head -1)")
cat >"$work/plugin.c" <<'C'
#include <capsule/capsule_c.h>
const char* plugin_version(void) { return capsule_version(); }
C
gcc -fPIC -shared -I"$prefix/include" "$work/plugin.c" "$lib/libcapsule.a" -lgsm -lstdc++ -lm \
    -Wl,--exclude-libs,libcapsule.a -o "$work/plugin.so"
exported=$(nm -D --defined-only "$work/plugin.so" | grep -c ' capsule_' || true)
[[ $exported == 0 ]] || fail "the plugin exports $exported capsule_ symbols"
[[ -d $prefix/share/capsule/examples/crossfade ]] || fail "the examples are not installed"
echo "the library alone (no libsndfile, ALSA or libavcodec), installed and moved: C and C++ projects built" \
     "static and shared and played; a plugin kept capsule's symbols private; the examples installed"
