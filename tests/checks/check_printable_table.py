#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Regenerating the printable table reproduces the committed file byte for byte.

Only a database of the table's own Unicode version can reproduce it: with
another one, or none, the check is skipped (status 77), naming both versions.

    tests/checks/check_printable_table.py ROOT [--data DIR]
"""
import argparse
import pathlib
import subprocess
import sys

parser = argparse.ArgumentParser()
parser.add_argument("root", type=pathlib.Path)
parser.add_argument("--data", default="/usr/share/unicode", type=pathlib.Path)
args = parser.parse_args()
sys.path.insert(0, str(args.root / "tools"))
import gen_printable_table as gen  # noqa: E402

table = args.root / "src/printable_table.inc"
committed = table.read_bytes()
table_version = gen.version_of_table(committed.decode("utf-8"))
if table_version is None:
    sys.exit(f"{table} names no Unicode version")
if not (args.data / "UnicodeData.txt").exists():
    print(f"skipped: {args.data / 'UnicodeData.txt'} is missing (Debian package unicode-data)")
    sys.exit(77)
host_version = gen.version_of(args.data)
if host_version != table_version:
    host = f"Unicode {host_version}" if host_version else "of a version its ReadMe.txt does not tell"
    print(f"skipped: the table is Unicode {table_version}, the database in {args.data} (Debian package "
          f"unicode-data) is {host}: it cannot reproduce the table")
    sys.exit(77)
fresh = subprocess.run([sys.executable, str(args.root / "tools/gen_printable_table.py"), "--data", str(args.data)],
                       check=True, capture_output=True).stdout
if fresh != committed:
    sys.exit("src/printable_table.inc differs from what tools/gen_printable_table.py writes")
print(f"printable table matches its generator, Unicode {table_version}")
