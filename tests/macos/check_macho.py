#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads a cross-built macOS executable with llvm's tools, since nothing here
can run it: its architectures, and for each slice the platform and minimum
macOS of LC_BUILD_VERSION, the libraries it loads, and the calls it imports."""
import argparse
import re
import subprocess
import sys

DYLIB_COMMANDS = {"LC_LOAD_DYLIB", "LC_LOAD_WEAK_DYLIB", "LC_REEXPORT_DYLIB",
                  "LC_LAZY_LOAD_DYLIB", "LC_LOAD_UPWARD_DYLIB"}


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def load_commands(objdump, binary, arch):
    """Each load command as a dict of its fields, in order."""
    commands = []
    for line in run(objdump, "--macho", "--private-headers", f"--arch={arch}", binary).splitlines():
        fields = line.split(None, 1)
        if len(fields) != 2:
            continue
        key, value = fields
        if key == "cmd":
            commands.append({"cmd": value})
        elif commands:
            commands[-1].setdefault(key, value)
    return commands


def imports(nm, binary, arch):
    """Undefined symbols by their C name, with where they bind. On x86_64 some
    calls come in variants such as select$1050: the name before the $ counts."""
    found = {}
    for line in run(nm, "-m", "--undefined-only", f"--arch={arch}", binary).splitlines():
        m = re.search(r"\(undefined\) (?:weak )?external _(\S+)(?: \((.*)\))?$", line)
        if m:
            found[m.group(1).split("$")[0]] = m.group(2) or "no library"
    return found


def check_slice(args, arch):
    problems = []
    commands = load_commands(args.objdump, args.binary, arch)
    builds = [c for c in commands if c["cmd"] == "LC_BUILD_VERSION"]
    if len(builds) != 1:
        problems.append(f"{len(builds)} LC_BUILD_VERSION commands, want 1")
    for c in builds:
        if c.get("platform") != "macos" or c.get("minos") != args.minos:
            problems.append(f"built for {c.get('platform')} {c.get('minos')}, want macos {args.minos}")
    if any(c["cmd"] == "LC_VERSION_MIN_MACOSX" for c in commands):
        problems.append("an LC_VERSION_MIN_MACOSX beside LC_BUILD_VERSION")
    if not any(c["cmd"] == "LC_MAIN" for c in commands):
        problems.append("no LC_MAIN: not an executable")
    libraries = [c.get("name", "").split(" (offset")[0] for c in commands if c["cmd"] in DYLIB_COMMANDS]
    if libraries != args.libraries:
        problems.append(f"loads {libraries}, want {args.libraries}")

    imported = imports(args.nm, args.binary, arch)
    for name in args.imports:
        if name not in imported:
            problems.append(f"does not import {name}")
    for name in args.forbidden:
        if name in imported:
            problems.append(f"imports {name}, which it must not")
    unbound = sorted(n for n, lib in imported.items() if lib != "from libSystem")
    if unbound:
        problems.append(f"imports not bound to libSystem: {unbound}")
    return [f"{arch}: {p}" for p in problems]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--lipo", required=True)
    p.add_argument("--objdump", required=True)
    p.add_argument("--nm", required=True)
    p.add_argument("--archs", nargs="+", required=True)
    p.add_argument("--minos", required=True)
    p.add_argument("--libraries", nargs="+", required=True)
    p.add_argument("--imports", nargs="*", default=[])
    p.add_argument("--forbidden", nargs="*", default=[])
    p.add_argument("--binary", required=True)
    args = p.parse_args()

    archs = run(args.lipo, "-archs", args.binary).split()
    if sorted(archs) != sorted(args.archs):
        sys.exit(f"{args.binary}: architectures {archs}, want {args.archs}")
    problems = [p for arch in archs for p in check_slice(args, arch)]
    if problems:
        sys.exit("\n".join(f"{args.binary}: {p}" for p in problems))
    print(f"{args.binary}: Mach-O {' '.join(archs)}, macOS {args.minos} or later, "
          f"loads only {' '.join(args.libraries)}, imports as expected")


main()
