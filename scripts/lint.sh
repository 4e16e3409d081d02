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
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for db in build build-macos-x86_64; do
    # Only the program's own sources: cppcheck refuses a database that names
    # a generated file not built yet.
    python3 - "$db/compile_commands.json" "$PWD" >"$work/$db.json" <<'PY'
import json, os, sys
entries, root = json.load(open(sys.argv[1])), sys.argv[2]
def own(e):
    path = os.path.relpath(os.path.join(e["directory"], e["file"]), root)
    return path == "main.cpp" or path.startswith("src" + os.sep)
json.dump([e for e in entries if own(e)], sys.stdout)
PY
    cppcheck "${checks[@]}" --project="$work/$db.json"
done
echo "static analysis: clean"
