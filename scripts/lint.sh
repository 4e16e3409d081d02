#!/usr/bin/env bash
# Static analysis of the program's own sources: clang-tidy (.clang-tidy, with
# the compiler warnings of the build) and cppcheck, both must be clean. Reads
# the compile databases of build/ (Linux) and build-macos-x86_64/ (macOS
# cross build): configure the presets default and macos-x86_64 first.
set -euo pipefail
cd "$(dirname "$0")/.."
for db in build build-macos-x86_64; do
    [ -f $db/compile_commands.json ] || { echo "lint: no $db/compile_commands.json" >&2; exit 2; }
done

echo "== clang-tidy (Linux)"
# Its count of the warnings it suppressed in system headers is noise.
clang-tidy-14 -p build --quiet main.cpp src/*.cpp src/linux/*.cpp \
    2> >(sed '/^[0-9]* warnings\? generated\.$/d' >&2)
echo "clang-tidy cannot read the macOS files: clang-tidy 14 does not parse the libc++ 19 headers of the"
echo "cross toolchain. The macOS presets compile them against the real SDK with every warning as an error."

echo "== cppcheck (Linux, macOS)"
checks=(--enable=warning,style,performance,portability --std=c++20 --inline-suppr --error-exitcode=1 --quiet)
for db in build build-macos-x86_64; do
    cppcheck "${checks[@]}" --project=$db/compile_commands.json --file-filter='src/*' --file-filter=main.cpp
done
echo "static analysis: clean"
