#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Regenerating the printable table reproduces the committed file byte for byte."""
import pathlib
import subprocess
import sys

root = pathlib.Path(sys.argv[1])
data = pathlib.Path("/usr/share/unicode/UnicodeData.txt")
if not data.exists():
    print(f"skipped: {data} is missing (Debian package unicode-data)")
    sys.exit(77)
fresh = subprocess.run([sys.executable, str(root / "tools/gen_printable_table.py")], check=True,
                       capture_output=True).stdout
committed = (root / "src/printable_table.inc").read_bytes()
if fresh != committed:
    sys.exit("src/printable_table.inc differs from what tools/gen_printable_table.py writes")
print("printable table matches its generator")
