#!/usr/bin/env bash
# Checks that every C and C++ file in the repository is formatted as
# .clang-format says, with Debian's clang-format 14. Nothing is skipped: the
# files are all that git tracks with a C or C++ suffix, and their number is
# printed. Exits 1 naming each file that differs (and how many lines would
# change), 2 when clang-format 14 is missing.
#   tools/check-format.sh          check
#   tools/check-format.sh --fix    reformat the files in place
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

format=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q 'version 14\.'; then
    format="$candidate"
    break
  fi
done
if [ -z "$format" ]; then
  echo "check-format: clang-format 14 not found (apt-get install clang-format)" >&2
  exit 2
fi

mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' '*.cc')
if [ "${1:-}" = "--fix" ]; then
  "$format" -i --style=file "${files[@]}"
  echo "check-format: ${#files[@]} files formatted"
  exit 0
fi

bad=0
changed=0
for file in "${files[@]}"; do
  lines="$("$format" --style=file "$file" | diff "$file" - | grep -c '^[<>]' || true)"
  if [ "$lines" -gt 0 ]; then
    echo "check-format: $file: $lines lines would change" >&2
    bad=$((bad + 1))
    changed=$((changed + lines))
  fi
done
if [ "$bad" -gt 0 ]; then
  echo "check-format: $bad of ${#files[@]} files differ ($changed lines); tools/check-format.sh --fix reformats them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files as .clang-format says"
