#!/usr/bin/env bash
# Formats the tracked C and C++ sources with clang-format.
#   scripts/format.sh           rewrite files in place
#   scripts/format.sh --check   list files whose formatting differs, exit 1 if any
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
((${#files[@]})) || exit 0
if [[ "${1:-}" == --check ]]; then
  status=0
  for f in "${files[@]}"; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
      echo "$f"
      status=1
    fi
  done
  exit $status
fi
clang-format --style=file -i "${files[@]}"
