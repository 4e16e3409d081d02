# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# zig cc / zig c++ as CMake's Apple platform files expect a macOS compiler:
# CMake speaks Apple's driver (-arch, -mmacosx-version-min, -isysroot), zig
# wants one -target ARCH-macos.VERSION, and only the version in that triple
# reaches LC_BUILD_VERSION. Several -arch (a universal build) compile or link
# once per architecture; the slices are merged with lipo, and universal
# objects and archives given to a link are split first.
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=env.sh
. "$here/env.sh"
lipo=llvm-lipo-14

language=$1
shift
archs=() version="" output="" args=() outputAt=-1 compileOnly=false
while [ $# -gt 0 ]; do
    case $1 in
        -arch) archs+=("$2"); shift 2; continue ;;
        -mmacosx-version-min=*) version=${1#*=}; shift; continue ;;
        -isysroot) shift 2; continue ;;  # zig brings its SDK
        -o) output=$2; outputAt=${#args[@]}; args+=(-o "$2"); shift 2; continue ;;
        -c) compileOnly=true ;;
    esac
    args+=("$1")
    shift
done
# CMake's compiler checks name no architecture.
[ ${#archs[@]} -gt 0 ] || archs=(x86_64)

target() {
    local arch=$1
    [ "$arch" = arm64 ] && arch=aarch64
    echo "$arch-macos${version:+.$version}"
}

if [ ${#archs[@]} -eq 1 ]; then
    exec "$zig" "$language" -target "$(target "${archs[0]}")" "${args[@]}"
fi

[ -n "$output" ] || { echo "driver.sh: a universal build needs -o" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
slices=()
for arch in "${archs[@]}"; do
    mkdir "$work/$arch"
    sliceArgs=("${args[@]}")
    # The file's own name: the linker's signature takes it as the identifier.
    slice=$work/$arch/$(basename "$output")
    sliceArgs[outputAt + 1]=$slice
    if ! $compileOnly; then
        for i in "${!sliceArgs[@]}"; do
            a=${sliceArgs[i]}
            case $a in *.o | *.a) ;; *) continue ;; esac
            is_universal "$a" || continue
            thin=$work/$arch/$i-$(basename "$a")
            "$lipo" "$a" -thin "$arch" -output "$thin"
            sliceArgs[i]=$thin
        done
    fi
    "$zig" "$language" -target "$(target "$arch")" "${sliceArgs[@]}"
    slices+=("$slice")
done
"$lipo" -create "${slices[@]}" -output "$output"
