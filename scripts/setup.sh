#!/usr/bin/env bash
# Installs what building and testing need, where it is missing (Debian).
set -euo pipefail

packages=(cmake g++ make libgtest-dev unicode-data util-linux mount valgrind
          clang clang-tidy cppcheck libclang-rt-14-dev lintian)
command -v python3 >/dev/null || packages+=(python3)
command -v node >/dev/null || packages+=(nodejs)  # the Node.js example
packages+=(clang-format-14)  # scripts/format.sh

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
