#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks workflow files against the hosted CI's workflow schema with
# action-validator from the npm registry, kept beside the cross compiler
# outside the source tree. --install installs it (scripts/setup.sh does).
set -euo pipefail
version=0.6.0
home=${XDG_CACHE_HOME:-$HOME/.cache}/relauncher/action-validator-$version
validator=$home/node_modules/.bin/action-validator
if [ "${1:-}" = --install ]; then
    [ -x "$validator" ] && exit 0
    mkdir -p "$home"
    cd "$home"
    exec npm install --no-audit --no-fund --no-save --loglevel=error \
        "@action-validator/cli@$version" "@action-validator/core@$version"
fi
[ -x "$validator" ] || { echo "workflow-lint: action-validator is missing: bash scripts/setup.sh installs it" >&2; exit 1; }
exec "$validator" "$@"
