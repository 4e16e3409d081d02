#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the relauncher and shows it replacing a running application with a
# new process of it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --demo
# Without the tests, which need more than a compiler and CMake.
cmake --preset default -DRELAUNCHER_TESTS=OFF >/dev/null
targets=(relauncher demo-app)
[ "$(uname -s)" = Darwin ] || targets+=(relauncher-static)  # the one to bundle on Linux
cmake --build --preset default --target "${targets[@]}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
app=$PWD/build/demo-app

echo "== The running application, version 1:"
DEMO_PIDFILE=$work/v1.pid bash -c 'exec -a my-app-v1 "$0"' "$app" &
old=$!
disown "$old"  # its death is the point; no job notice
while [ ! -s "$work/v1.pid" ]; do sleep 0.1; done
sleep 1

echo
echo "== It starts the relauncher with its path, its pid and the new process's argument vector:"
echo "\$ build/relauncher $app $old my-app-v2"
DEMO_PIDFILE=$work/v2.pid build/relauncher "$app" "$old" my-app-v2
status=$?
echo
echo "== The relauncher ended with status $status."
while [ ! -s "$work/v2.pid" ]; do sleep 0.1; done
sleep 1
new=$(cat "$work/v2.pid")

echo
echo "== Processes now:"
if kill -0 "$old" 2>/dev/null; then echo "  old pid $old: still running (unexpected)"; else echo "  old pid $old: gone"; fi
ps -o pid=,ppid=,args= -p "$new" | sed 's/^/  new: /'
kill "$new"
wait 2>/dev/null || true
