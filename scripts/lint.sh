#!/usr/bin/env bash
# Static analysis of the program's own sources: clang-tidy (.clang-tidy) and
# cppcheck, both must be clean. Needs build/compile_commands.json.
set -euo pipefail
cd "$(dirname "$0")/.."
sources=(main.cpp src/*.cpp src/linux/*.cpp)
echo "== clang-tidy"
clang-tidy -p build --quiet "${sources[@]}" 2>/dev/null
echo "== cppcheck"
checks=(--enable=warning,style,performance,portability --std=c++20 --inline-suppr --error-exitcode=1 --quiet)
cppcheck "${checks[@]}" -I src -I src/linux "${sources[@]}"
# The macOS files cannot be compiled here; cppcheck reads them without the SDK.
cppcheck "${checks[@]}" -I src -I src/macos src/macos/*.cpp
echo "== macOS sources against a stand-in of the SDK declarations they use"
c++ -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror \
  -I src -I src/macos -I tests/macos-standin src/macos/*.cpp
echo "static analysis: clean"
