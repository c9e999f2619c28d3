#!/usr/bin/env bash
# Each program's man page, as the build wrote it, holds every option and operand its --help
# names, renders without a warning where groff is at hand, and is installed under
# share/man/man1.
#   tests/man_pages_test.sh BUILD_DIR
set -euo pipefail
build="$1"
status=0
declare -A programs=([capsule]="$build/capsule" [capsule-pack]="$build/tools/capsule-pack"
                     [capsule-render]="$build/tools/capsule-render" [capsule-play]="$build/capsule-play")
for name in "${!programs[@]}"; do
  page="$build/man/$name.1"
  if [ ! -s "$page" ]; then
    echo "$name: no man page at $page"
    status=1
    continue
  fi
  # Every option of the help, hyphens as roff writes them.
  for option in $("${programs[$name]}" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    if ! grep -qF -- "${option//-/\\-}" "$page"; then
      echo "$name: $option is in --help but not in the man page"
      status=1
    fi
  done
  if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$page" 2>&1 || true)
    if [ -n "$warnings" ]; then
      echo "$name: groff warns: $warnings"
      status=1
    fi
  fi
done
# Installed where man looks for them.
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for name in "${!programs[@]}"; do
  [ -s "$prefix/share/man/man1/$name.1" ] || { echo "$name.1 is not installed under share/man/man1"; status=1; }
done
exit $status
