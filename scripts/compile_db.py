#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes to standard output the entries of a compile database that compile
the program's own sources (main.cpp, src/, the companion's companion/), for
the static analysis.

With --macos-for-clang-tidy ZIG_LIB, the entries of the macOS cross build are
rewritten from zig's command line into one that clang-tidy 14 reads: clang's
own -target in place of Apple's -arch, -isysroot and -mmacosx-version-min;
the macOS SDK headers and zig's compiler headers (which those need) from
ZIG_LIB; and Debian's libc++ 14 headers, since zig's libc++ 19 needs clang 17.
It targets arm64: the SDK's math.h declares _Float16 functions, which clang 14
supports on arm64 only."""
import argparse
import json
import os
import shlex
import sys


def own(entry, root):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    return path == "main.cpp" or path.startswith(("src" + os.sep, "companion" + os.sep))


def for_clang_tidy(arguments, zig_lib):
    out, minimum, args = ["clang++-14"], None, iter(arguments[1:])
    for a in args:
        if a in ("-arch", "-isysroot"):
            next(args)
        elif a.startswith("-mmacosx-version-min="):
            minimum = a.split("=", 1)[1]
        else:
            out.append(a)
    if minimum is None:
        sys.exit("compile_db.py: no -mmacosx-version-min in a macOS entry")
    return out + [f"--target=arm64-apple-macos{minimum}", "-stdlib=libc++", "-nostdinc",
                  "-isystem", "/usr/lib/llvm-14/include/c++/v1",
                  "-isystem", os.path.join(zig_lib, "include"),
                  "-isystem", os.path.join(zig_lib, "libc", "include", "any-macos-any")]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--macos-for-clang-tidy", metavar="ZIG_LIB")
    p.add_argument("database")
    args = p.parse_args()
    with open(args.database, encoding="utf-8") as f:
        entries = [e for e in json.load(f) if own(e, os.getcwd())]
    if args.macos_for_clang_tidy:
        for e in entries:
            arguments = e.pop("arguments", None) or shlex.split(e.pop("command"))
            e["arguments"] = for_clang_tidy(arguments, args.macos_for_clang_tidy)
    json.dump(entries, sys.stdout, indent=1)


main()
