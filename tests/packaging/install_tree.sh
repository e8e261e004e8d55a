#!/usr/bin/env bash
# Test: `cmake --install` of the build into a temporary DESTDIR gives a
# complete, valid tree (scripts/check-install-tree.sh says what is checked).
# Usage: tests/packaging/install_tree.sh BUILD_DIR PREFIX
set -euo pipefail
build=$1
prefix=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/velmora-destdir.XXXXXX")
trap 'rm -rf "$root"' EXIT

# The one component of the project, named so that the real installation's
# install_manifest.txt is left alone.
if ! DESTDIR="$root" cmake --install "$build" --component velmora >"$root.log" 2>&1; then
  cat "$root.log"
  rm -f "$root.log"
  echo "FAIL: cmake --install $build (build everything first: cmake --build $build)"
  exit 1
fi
rm -f "$root.log"
# Nothing may land outside the prefix.
outside=$(cd "$root" && find . -type f | grep -v "^\.$prefix/" || true)
if [ -n "$outside" ]; then
  echo "FAIL: installed outside $prefix:"
  echo "$outside"
  exit 1
fi
"$src/scripts/check-install-tree.sh" "$root" "$prefix"
