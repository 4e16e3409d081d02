#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, then builds everything and runs every check,
# each part even when an earlier one failed: the formatting check, static
# analysis with the hosted CI's workflow check, the macOS cross builds
# (x86-64 and universal) with their checks, the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer with the fuzzer, and the
# whole suite on the release build; only a setup that leaves more than what
# npm brings missing ends the run at once. Ends with a table of
# the parts, passed or failed, the release suite's CTest summary, and last
# the verdict, "parts: N passed, N failed"; fails if any part failed.
set -euo pipefail
cd "$(dirname "$0")/.."

names=()
results=()
times=()
# Runs one part, its failure noted rather than ending the run.
part() {
    local name=$1 start=$SECONDS
    shift
    echo "== $name"
    names+=("$name")
    if "$@"; then results+=(passed); else results+=(failed); fi
    times+=($((SECONDS - start)))
}

# Without the cross compiler the macOS configuration fails; the Linux
# sources are still analysed, and lint.sh fails for the missing half (as
# it does without the workflow checker).
lint() {
    cmake --preset default >/dev/null || return
    cmake --preset macos-x86_64 >/dev/null || rm -f build-macos-x86_64/compile_commands.json
    bash scripts/lint.sh --no-format
}

# The release suite's output is kept for its CTest summary.
release_log=$(mktemp)
trap 'rm -f "$release_log"' EXIT
release() {
    cmake --workflow --preset default 2>&1 | tee "$release_log"
}

# The summary: the table of parts, the release suite's CTest summary, and
# the verdict as the very last line.
summary() {
    local i passed=0 failed=0
    echo
    echo "== Summary"
    for i in "${!names[@]}"; do
        printf '%-42s %s %6ss\n' "${names[$i]}" "${results[$i]}" "${times[$i]}"
        if [ "${results[$i]}" = passed ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    done
    # From the release suite's last "% tests passed" line on.
    local ctest
    ctest=$(awk '/^[0-9]+% tests passed/ { kept = "" } { kept = kept $0 "\n" } END { printf "%s", kept }' "$release_log")
    if grep -q '% tests passed' <<<"$ctest"; then
        echo
        echo "== The release suite's CTest summary, as above:"
        printf '%s\n' "$ctest"
    fi
    echo
    echo "parts: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

# Setup status 3: only what npm brings is missing (the macOS cross
# compiler, the workflow checker), which only some parts need. Anything
# else missing would fail every part.
setup() {
    local status=0
    bash scripts/setup.sh || status=$?
    [ "$status" -eq 3 ] && setup_partial=true
    return "$status"
}
setup_partial=false
part "setup" setup
if [ "${results[0]}" = failed ] && ! $setup_partial; then
    summary
    exit 1
fi

if [ "$(uname -s)" = Darwin ]; then
    # Native build, signed ad hoc, and the tests that run on macOS. They are
    # built for this Mac's architecture, as Homebrew's GoogleTest is: on
    # Apple silicon the build takes in arm64, and the cache keeps that for
    # the workflow.
    mac_release() {
        if [ "$(sysctl -n hw.optional.arm64 2>/dev/null)" = 1 ]; then
            cmake --preset default -DRELAUNCHER_UNIVERSAL=ON >/dev/null || return
        fi
        release
    }
    part "release suite (macOS, native)" mac_release
else
    part "format" bash scripts/format.sh --check
    part "lint" lint
    part "macOS x86-64 cross build and checks" cmake --workflow --preset macos-x86_64
    part "macOS universal cross build and checks" cmake --workflow --preset macos-universal
    part "sanitized suite" cmake --workflow --preset sanitize
    part "release suite" release
fi

summary
