#!/usr/bin/env bash
# Builds everything and runs every check: static analysis, the whole suite
# under AddressSanitizer and UndefinedBehaviorSanitizer with the fuzzer, and
# the whole suite on the release build, whose CTest summary comes last.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
bash scripts/lint.sh
cmake --workflow --preset sanitize
cmake --workflow --preset default
