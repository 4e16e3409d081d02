#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every check: static analysis, the macOS cross
# builds (x86-64 and universal) with their checks, the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer with the fuzzer, and the
# whole suite on the release build, whose CTest summary comes last.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ "$(uname -s)" = Darwin ]; then
    # Native build, signed ad hoc, and the tests that run on macOS.
    cmake --workflow --preset default
    exit
fi
cmake --preset default >/dev/null
cmake --preset macos-x86_64 >/dev/null
bash scripts/lint.sh
cmake --workflow --preset macos-x86_64
cmake --workflow --preset macos-universal
cmake --workflow --preset sanitize
cmake --workflow --preset default
