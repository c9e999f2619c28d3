#!/usr/bin/env bash
# Installs this build into a scratch prefix and uses it as a C programmer would, through
# pkg-config alone: the shared library's exports and SONAME, a C99 program that calls every C
# function (linked shared and static), the C example, and a plugin loaded with dlopen (built on
# the shared library and on the static archive, which must be position-independent).
#   c_install_test.sh BUILD_DIR SOURCE_DIR SONG.xm
set -euo pipefail
build=$1 source=$2 song=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
lib=$(dirname "$(find "$prefix" -name libcapsule.so.2 | head -1)")
export PKG_CONFIG_PATH=$lib/pkgconfig
fail() { echo "$*"; exit 1; }
# The byte offset of a raw stereo 16-bit stream's first frame that is not silent.
first_sound() {
  local said
  said=$(cmp "$1" /dev/zero 2>&1 || true)
  [[ $said =~ byte\ ([0-9]+) ]] || { echo "$1 is silent" >&2; return 1; }
  echo $(( (BASH_REMATCH[1] - 1) / 4 * 4 ))
}

# Exports: the C interface and nothing else; a SONAME with the major version.
others=$(nm -D --defined-only "$lib/libcapsule.so" | grep -v ' capsule_' || true)
[[ -z $others ]] || fail "libcapsule.so exports more than the C interface: $others"
readelf -d "$lib/libcapsule.so" | grep -q 'SONAME.*\[libcapsule.so.2\]' || fail "no SONAME libcapsule.so.2"
[[ $(pkg-config --modversion capsule) == "$(sed -n 's/^#define CAPSULE_VERSION_STRING "\(.*\)"/\1/p' "$prefix/include/capsule/capsule_version.h")" ]] || fail "pkg-config does not find capsule"

# The expected stream: capsule-render's, of the module as it reads.
"$prefix/bin/capsule-render" --seconds 2 "$song" "$work/expected.raw"

cflags="-std=c99 -Wall -Wextra -Werror $(pkg-config --cflags capsule)"
static_libs=$(pkg-config --static --libs capsule | sed 's/-lcapsule\b/-l:libcapsule.a/')
gcc $cflags "$source/tests/c_api/every_call.c" $(pkg-config --libs capsule) -lm -Wl,-rpath,"$lib" -o "$work/every_shared"
gcc $cflags "$source/tests/c_api/every_call.c" $static_libs -o "$work/every_static"
for program in every_shared every_static; do
  CAPSULE_ALSA_DEVICE=hw:99 "$work/$program" "$song" "$work/expected.raw" || fail "$program failed"
done

# What each links: the runtime and libgsm; the shared one libcapsule too; no audio library.
allowed='linux-vdso|ld-linux|libc\.so|libm\.so|libstdc\+\+|libgcc_s|libgsm|libcapsule\.so\.2'
for program in every_shared every_static; do
  extra=$(ldd "$work/$program" | awk '{print $1}' | grep -Ev "$allowed" || true)
  [[ -z $extra ]] || fail "$program links more than it needs: $extra"
done
ldd "$work/every_static" | grep -q libcapsule && fail "the static program loads libcapsule.so"

# The C example writes a WAVE file of capsule-render's samples.
gcc $cflags "$source/examples/c_wav/render_wav.c" $(pkg-config --libs capsule) -Wl,-rpath,"$lib" -o "$work/render_wav"
"$work/render_wav" "$song" "$work/song.wav" 2
[[ $(stat -c %s "$work/song.wav") == $((44 + 352800)) ]] || fail "render_wav wrote the wrong size"
cmp -n 352800 <(tail -c +45 "$work/song.wav") "$work/expected.raw" || fail "render_wav's samples differ from capsule-render's"
said=$("$work/render_wav" "$source/README.md" "$work/bad.wav" 2 2>&1) && fail "render_wav took a text file"
[[ $said == "render_wav: $source/README.md: neither a module (XM, MOD, S3M, IT) nor a song image" && ! -e $work/bad.wav ]] ||
  fail "render_wav on a text file: $said"

# A plugin on the shared library and one on the static archive, each loaded by a host.
gcc $cflags -fPIC -shared "$source/examples/plugin/song_plugin.c" $(pkg-config --libs capsule) \
    -Wl,-rpath,"$lib" -o "$work/plugin_shared.so"
gcc $cflags -fPIC -shared "$source/examples/plugin/song_plugin.c" $static_libs -o "$work/plugin_static.so" ||
  fail "the static archive cannot go into a shared object"
gcc $cflags "$source/examples/plugin/host.c" -ldl -o "$work/host"
for plugin in plugin_shared plugin_static; do
  "$work/host" "$work/$plugin.so" "$song" "$work/$plugin.raw" 2
  cmp -n 352800 "$work/$plugin.raw" "$work/expected.raw" || fail "$plugin renders differently"
done
# SDL2's audio callback pulling from a player; SDL's disk driver writes what it was given.
if pkg-config --exists sdl2; then
  gcc $cflags "$source/examples/sdl2/sdl_play.c" $(pkg-config --cflags --libs sdl2) $(pkg-config --libs capsule) \
      -Wl,-rpath,"$lib" -o "$work/sdl_play"
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sdl.raw" "$work/sdl_play" "$song" 1 2>"$work/sdl.log" ||
    fail "sdl_play failed"
  # SDL writes silence while the device is still paused, longer on a busy machine: both streams
  # are compared from their first sound.
  sdl_start=$(first_sound "$work/sdl.raw")
  expected_start=$(first_sound "$work/expected.raw")
  written=$(( $(stat -c %s "$work/sdl.raw") - sdl_start ))
  (( written >= 4096 )) || fail "SDL wrote $written bytes after its first sound"
  expected=$(( $(stat -c %s "$work/expected.raw") - expected_start ))
  compared=$(( written < expected ? written : expected ))
  cmp -n "$compared" -i "$sdl_start:$expected_start" "$work/sdl.raw" "$work/expected.raw" ||
    fail "SDL was handed other samples than capsule-render writes"
  sdl="; SDL2 was handed $((written / 4)) frames after $((sdl_start / 4)) silent ones, the first $((compared / 4)) compared: capsule-render's"
else
  sdl="; no SDL2 to build against"
fi
echo "every C call ok, shared and static; exports, SONAME, pkg-config, ldd, the C example and both plugins as expected$sdl"
