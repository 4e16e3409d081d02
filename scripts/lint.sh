#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The layout of every C and C++ source (scripts/format.sh), then static
# analysis of the program's own sources and the companion's: clang-tidy (.clang-tidy, with
# the compiler warnings of the build) and cppcheck, both must be clean. Reads
# the compile databases of build/ (Linux) and build-macos-x86_64/ (macOS
# cross build, translated for clang-tidy by scripts/compile_db.py): configure
# the presets default and macos-x86_64 first. Last, the hosted CI's
# workflow against its schema (scripts/workflow-lint.sh). --no-format
# leaves out the layout (the test command checks it as a part of its own).
set -euo pipefail
cd "$(dirname "$0")/.."
format=true
[ "${1:-}" != --no-format ] || format=false
[ -f build/compile_commands.json ] || { echo "lint: no build/compile_commands.json" >&2; exit 2; }
# Without the macOS database (no cross compiler) the Linux half still runs;
# the result is a failure all the same.
macos=true
[ -f build-macos-x86_64/compile_commands.json ] || macos=false
if $format; then
    echo "== clang-format"
    bash scripts/format.sh --check
fi
. cmake/macos-cross/env.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/macos" "$work/macos-tidy"
python3 scripts/compile_db.py build/compile_commands.json >"$work/linux/compile_commands.json"
if $macos; then
    python3 scripts/compile_db.py build-macos-x86_64/compile_commands.json >"$work/macos/compile_commands.json"
    python3 scripts/compile_db.py --macos-for-clang-tidy "$(dirname "$zig")/lib" \
        build-macos-x86_64/compile_commands.json >"$work/macos-tidy/compile_commands.json"
fi
sources=(main.cpp src/*.cpp companion/*.cpp)

tidy() {
    # Its count of the warnings it suppressed in system headers is noise.
    printf '%s\n' "$@" | xargs -P "$(nproc)" -n 1 clang-tidy-14 --quiet -p "$db" \
        2> >(sed '/^[0-9]* warnings\? generated\.$/d' >&2)
}
echo "== clang-tidy (Linux)"
db=$work/linux tidy "${sources[@]}" src/linux/*.cpp companion/linux/*.cpp
if $macos; then
    echo "== clang-tidy (macOS SDK headers, arm64, with libc++ 14's headers in place of zig's)"
    db=$work/macos-tidy tidy "${sources[@]}" src/macos/*.cpp companion/macos/*.cpp
fi

echo "== cppcheck (Linux, macOS)"
checks=(--enable=warning,style,performance,portability --std=c++20 --inline-suppr --error-exitcode=1 --quiet)
oses=(linux)
! $macos || oses+=(macos)
for os in "${oses[@]}"; do
    cppcheck "${checks[@]}" --project="$work/$os/compile_commands.json"
done

# Its tool comes from npm, as zig does: without it the rest still runs,
# and the result is a failure all the same.
echo "== the hosted CI's workflow (action-validator)"
workflow=true
bash scripts/workflow-lint.sh .github/workflows/ci.yml || workflow=false
if ! $macos; then
    echo "lint: no build-macos-x86_64/compile_commands.json (configure the preset macos-x86_64): the macOS sources are not analysed" >&2
    exit 2
fi
$workflow || { echo "lint: .github/workflows/ci.yml is not checked as valid" >&2; exit 1; }
echo "static analysis and the workflow: clean"
