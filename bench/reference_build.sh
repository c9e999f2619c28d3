#!/usr/bin/env bash
# Builds a reference commit once into its own work tree under build/ and prints the folder its
# release build is in. The targets are built on every call (nothing to do when they are there).
#   bench/reference_build.sh COMMIT TARGET...
set -euo pipefail
cd "$(dirname "$0")/.."
ref=$1
shift
refdir="build/reference-$ref"
if [ ! -d "$refdir/build/release" ]; then
  rm -rf "$refdir"
  git worktree prune
  git worktree add --detach "$refdir" "$ref" >/dev/null
  (cd "$refdir" && cmake --preset release >/dev/null)
fi
(cd "$refdir" && cmake --build --preset release --target "$@" >/dev/null)
echo "$refdir/build/release"
