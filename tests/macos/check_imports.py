#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks every symbol each slice imports against the SDK: it must be
exported for that slice's target by the SDK's libSystem.tbd (with the
libraries it re-exports), and the SDK headers must not declare it newer
than the deployment target. A symbol the loader cannot bind stops the
program before main; one newer than the target is missing on an older Mac.

  check_imports.py --binary FILE --arch A [--arch B] --tbd libSystem.tbd --headers DIR --minos 11.0"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emu import macho  # noqa: E402

LIST = re.compile(r"\[(.*?)\]", re.S)


def exports(tbd_text):
    """{target: set of symbols} over every document of the stub file, from
    the exports and re-exports sections."""
    found = {}
    for doc in tbd_text.split("\n---")[0:]:
        for section in re.finditer(r"^(?:exports|reexports):\n((?:[ -].*\n?)*)", doc, re.M):
            for entry in re.split(r"^  - ", section.group(1), flags=re.M)[1:]:
                targets = LIST.search(entry.split("targets:", 1)[1]).group(1)
                names = set()
                for kind in re.finditer(r"(?:^|\s)(?:symbols|weak-symbols|thread-local-symbols):\s*(\[.*?\])",
                                        entry, re.S):
                    names |= {n.strip().strip("'") for n in kind.group(1)[1:-1].split(",") if n.strip()}
                for target in (t.strip() for t in targets.split(",")):
                    found.setdefault(target, set()).update(names)
    return found


COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
AVAILABLE = re.compile(r"macos\((\d+)\.(\d+)|__MAC_(\d+)_(\d+)|__OSX_AVAILABLE\((\d+)\.(\d+)")


def introduced(headers, names):
    """{function: (major, minor)}, for the names given, as the SDK headers
    declare them available (in the declaration, up to its semicolon)."""
    texts = []
    for root, _, files in os.walk(headers):
        for name in files:
            if name.endswith(".h"):
                with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                    texts.append(COMMENT.sub(" ", f.read()))
    found = {}
    for name in names:
        # A declaration: a type before the name on its line, not a call.
        call = re.compile(r"^[ \t]*(?:extern[ \t]+)?[A-Za-z_][\w \t\*]*[ \t\*]" + re.escape(name) + r"\s*\(", re.M)
        for text in texts:
            for m in call.finditer(text):
                end = text.find(";", m.end())
                decl = text[m.end():end if 0 <= end < m.end() + 2000 else m.end()]
                versions = [tuple(int(x) for x in v.groups() if x is not None) for v in AVAILABLE.finditer(decl)]
                if versions:
                    found[name] = max(found.get(name, (0, 0)), max(versions))
    return found


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", required=True)
    p.add_argument("--arch", action="append", required=True)
    p.add_argument("--tbd", required=True)
    p.add_argument("--headers", required=True)
    p.add_argument("--minos", required=True)
    args = p.parse_args()
    with open(args.tbd, encoding="utf-8") as f:
        stubs = exports(f.read())
    minos = tuple(int(x) for x in args.minos.split("."))
    images = {arch: macho.load(args.binary, arch) for arch in args.arch}
    since = introduced(args.headers, {b.symbol[1:].split("$")[0] for i in images.values() for b in i.binds})
    problems = []
    for arch, image in images.items():
        symbols = sorted({b.symbol for b in image.binds})
        exported = stubs.get(f"{arch}-macos", set())
        if not exported:
            problems.append(f"{arch}: the stub file exports nothing for {arch}-macos")
        for symbol in symbols:
            if symbol not in exported:
                problems.append(f"{arch}: {symbol} is not exported by libSystem for {arch}-macos")
            name = symbol[1:].split("$")[0]
            if since.get(name, (0, 0)) > minos:
                problems.append(f"{arch}: {symbol} is available from macOS {'.'.join(map(str, since[name]))}, "
                                f"after the deployment target {args.minos}")
        print(f"{arch}: {len(symbols)} imports checked")
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
