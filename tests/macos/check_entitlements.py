#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The entitlements file is a property list with exactly the four entitlements, each true."""
import plistlib
import sys

EXPECTED = {
    "com.apple.security.cs.allow-jit": True,
    "com.apple.security.inherit": True,
    "com.apple.security.device.audio-input": True,
    "com.apple.security.device.camera": True,
}

with open(sys.argv[1], "rb") as f:
    entitlements = plistlib.load(f)
if entitlements != EXPECTED or any(v is not True for v in entitlements.values()):
    sys.exit(f"entitlements differ:\n got {entitlements!r}\nwant {EXPECTED!r}")
print("entitlements: the four keys, all true")
