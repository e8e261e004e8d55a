#!/usr/bin/env bash
# Test: the repository carries everything it needs. Clones it (what is
# committed) into a temporary folder with nothing beside it and checks that
# no file of the clone points outside it: no path to a sibling folder of the
# repository, to the machine's work folders or to this checkout, no symbolic
# link leading out, and that a build configured from the clone reads its test
# data from inside the clone.
# Usage: tests/packaging/clone_self_contained.sh SOURCE_DIR
# Exit status 77 (skipped) when SOURCE_DIR is not a git checkout.
set -uo pipefail
src=$(cd "$1" && pwd -P)
if ! git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  echo "SKIP: $src is not a git checkout"
  exit 77
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmora-clone.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
clone="$tmp/repo"
git clone --quiet "$src" "$clone" || { echo "FAIL: git clone $src"; exit 1; }
echo "cloned $(git -C "$clone" rev-parse --short HEAD) into $clone"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Texts that lead out of the repository. The patterns are written so that
# this file does not match them itself.
patterns=(
  '\.\./shared'                                  # the folder beside the repository
  '/wo''rk/'                                     # the machines' work folders
  'CMAKE_(CURRENT_)?SOURCE_DIR\}/\.\.'           # CMake paths above the source tree
)
for pattern in "${patterns[@]}"; do
  hits=$(cd "$clone" && git grep -nIE -e "$pattern" -- . || true)
  [ -z "$hits" ] || fail "files point outside the repository ($pattern):"$'\n'"$hits"
done
hits=$(cd "$clone" && git grep -nIF -e "$src/" -- . || true)
[ -z "$hits" ] || fail "files name this checkout by its absolute path $src:"$'\n'"$hits"

# Symbolic links must stay inside.
while IFS= read -r -d '' link; do
  target=$(realpath -m "$link")
  case "$target" in
    "$clone"/*) ;;
    *) fail "symbolic link ${link#"$clone"/} leads to $target" ;;
  esac
done < <(find "$clone" -path "$clone/.git" -prune -o -type l -print0)

# The test data the tests read is in the clone, with its licence.
count=$(find "$clone/tests/data/pngsuite/png" -name '*.png' 2>/dev/null | wc -l)
[ "$count" -ge 150 ] || fail "tests/data/pngsuite/png holds $count PNG files"
[ -f "$clone/tests/data/pngsuite/LICENSE" ] || fail "tests/data/pngsuite/LICENSE is missing"

# A build configured from the clone compiles the clone's data folder into the
# tests, not this checkout's.
if cmake -S "$clone" -B "$clone/build" -DCMAKE_BUILD_TYPE=Release >"$tmp/configure.log" 2>&1; then
  dirs=$(grep -rhoE 'VELMORA_TESTDATA_DIR=\\?"[^"\\]*' "$clone/build/CMakeFiles" | sed 's/.*"//' | sort -u)
  [ -n "$dirs" ] || fail "no VELMORA_TESTDATA_DIR in the clone's build"
  for d in $dirs; do
    [ "$d" = "$clone/tests/data" ] || fail "the clone's tests would read their data from $d"
  done
else
  cat "$tmp/configure.log"
  fail "cmake cannot configure the clone"
fi

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the clone is self-contained"
