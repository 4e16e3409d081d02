#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks or fixes the formatting of the C and C++ sources against
# .clang-format, with clang-format 14 (what Debian 12 ships):
#   bash scripts/format.sh --check   lists the files that differ, fails if any
#   bash scripts/format.sh --fix     rewrites them in place
# The generated table (src/printable_table.inc) is left as the generator writes it.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:---check}
case "$mode" in
  --check|--fix) ;;
  *) echo "usage: $0 [--check|--fix]" >&2; exit 2 ;;
esac

formatter=clang-format-14
if ! command -v "$formatter" >/dev/null; then
  echo "$formatter is missing; bash scripts/setup.sh installs it" >&2
  exit 2
fi

folders=(src tests bench examples standins companion)
patterns=('*.cpp' '*.hpp' '*.h' '*.c' '*.cc')
files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked and new files alike, ignored ones not.
  specs=(main.cpp)
  for folder in "${folders[@]}"; do
    for pattern in "${patterns[@]}"; do specs+=("$folder/$pattern"); done
  done
  while IFS= read -r f; do [ -f "$f" ] && files+=("$f"); done \
    < <(git ls-files --cached --others --exclude-standard -- "${specs[@]}" | sort -u)
else
  names=()
  for pattern in "${patterns[@]}"; do names+=(-o -name "$pattern"); done
  while IFS= read -r f; do files+=("$f"); done \
    < <({ echo main.cpp; find "${folders[@]}" -type f \( "${names[@]:1}" \) 2>/dev/null; } | sort -u)
fi

if [ "$mode" = --fix ]; then
  "$formatter" --style=file -i "${files[@]}"
  echo "formatted ${#files[@]} files"
  exit 0
fi

differing=()
for f in "${files[@]}"; do
  "$formatter" --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || differing+=("$f")
done
if [ ${#differing[@]} -gt 0 ]; then
  echo "not formatted as .clang-format says (bash scripts/format.sh --fix rewrites them):"
  printf '  %s\n' "${differing[@]}"
  exit 1
fi
echo "formatting: clean (${#files[@]} files)"
