#!/usr/bin/env bash
# Checks that every C++ source and header of the repository is laid out as
# .clang-format says (clang-format --dry-run); names each file that is not.
# `clang-format -i FILE` lays a file out so.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
while IFS= read -r -d '' file; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "not laid out as .clang-format says: $file (clang-format -i $file)"
    status=1
  fi
done < <(git ls-files -z '*.cpp' '*.h')
[ $status -eq 0 ] && echo "every C++ file is laid out as .clang-format says"
exit $status
