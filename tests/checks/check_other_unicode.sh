#!/bin/sh
# SPDX-License-Identifier: MIT
# A host whose Unicode database is of another version than the table's:
# every comparison with it is skipped, naming both versions, and none fails.
#   check_other_unicode.sh WORK PYTHON ROOT TESTS [FUZZER]
set -u
work=$1 python=$2 root=$3 tests=$4 fuzzer=${5:-}
status=0
fail() {
    echo "FAILED: $1"
    status=1
}
# Names both versions, the table's and the host's.
names_both() {
    case $2 in
        *"Unicode $table"*"Unicode 1.1.5"*) ;;
        *) fail "$1 does not name Unicode $table and Unicode 1.1.5: $2" ;;
    esac
}

table=$(sed -n 's/^constexpr char kUnicodeVersion\[\] = "\(.*\)";$/\1/p' "$root/src/printable_table.inc")
[ -n "$table" ] || fail "src/printable_table.inc names no Unicode version"
mkdir -p "$work"
echo 'for Version 1.1.5 of the Unicode Standard.' > "$work/ReadMe.txt"
: > "$work/UnicodeData.txt"

out=$("$python" "$root/tests/checks/check_printable_table.py" "$root" --data "$work" 2>&1)
rc=$?
[ $rc -eq 77 ] || fail "the table check ended with $rc, not the skip status 77: $out"
names_both "the table check" "$out"

out=$(UNICODE_DATA=$work "$tests" --gtest_filter='Printable.*' 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "Printable.* ended with $rc: $out"
case $out in *"[  SKIPPED ] Printable."*) ;; *) fail "Printable.* was not skipped: $out" ;; esac
names_both "Printable.*" "$out"

if [ -n "$fuzzer" ]; then
    out=$(UNICODE_DATA=$work "$fuzzer" -runs=1 2>&1)
    rc=$?
    [ $rc -eq 77 ] || fail "the fuzzer ended with $rc, not the skip status 77: $out"
    names_both "the fuzzer" "$out"
fi
[ $status -eq 0 ] && echo "every comparison skipped, naming both versions"
exit $status
