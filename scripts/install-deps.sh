#!/usr/bin/env bash
# Installs the Debian packages that building and testing capsule need, when they are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  libgtest-dev libbenchmark-dev
  libsndfile1-dev libavcodec-dev libasound2-dev
  sox heroes-sound-tracks
  clang libclang-rt-14-dev
  pulseaudio pulseaudio-utils libasound2-plugins
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 wine libgsm1 libgsm1-dev
  libsdl2-dev
  chromium
  doxygen groff-base
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
