#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks or fixes the formatting of the C and C++ sources against
# .clang-format, with clang-format 14 (what Debian 12 ships):
#   bash scripts/format.sh --check   lists the files that differ, fails if any
#   bash scripts/format.sh --fix     rewrites them in place
#   bash scripts/format.sh --staged  checks what is staged for the next commit
#                                    (the pre-commit hook, scripts/hooks/)
# The generated table (src/printable_table.inc) is left as the generator writes it.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:---check}
case "$mode" in
  --check|--fix|--staged) ;;
  *) echo "usage: $0 [--check|--fix|--staged]" >&2; exit 2 ;;
esac

formatter=clang-format-14
if ! command -v "$formatter" >/dev/null; then
  echo "$formatter is missing; bash scripts/setup.sh installs it" >&2
  exit 2
fi

folders=(src tests bench examples standins companion)
patterns=('*.cpp' '*.hpp' '*.h' '*.c' '*.cc')
specs=(main.cpp)
for folder in "${folders[@]}"; do
  for pattern in "${patterns[@]}"; do specs+=("$folder/$pattern"); done
done
files=()
if [ "$mode" = --staged ]; then
  # The index's copy, not the working tree's: that is what is committed.
  differing=()
  while IFS= read -r f; do
    git show ":$f" | "$formatter" --style=file --assume-filename="$f" --dry-run --Werror >/dev/null 2>&1 ||
      differing+=("$f")
  done < <(git diff --cached --name-only --diff-filter=ACMR -- "${specs[@]}")
  if [ ${#differing[@]} -gt 0 ]; then
    echo "staged, not formatted as .clang-format says (bash scripts/format.sh --fix, then git add):"
    printf '  %s\n' "${differing[@]}"
    exit 1
  fi
  exit 0
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked and new files alike, ignored ones not.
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
