#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the code blocks of the guides are the examples' own code.

    check_snippets.py [--update] ROOT MARKDOWN...

A block is tied to its source by the line right before its opening fence:

    <!-- snippet: examples/start_relauncher.c -->            the whole file
    <!-- snippet: examples/relaunch_self.py NAME... -->       these functions

A whole file is taken without its licence line; a function with the comment
lines right above it, up to its end (Python: the next line that is not
indented; the others: the next closing brace at the line's start).
Several functions are joined by a blank line. Each block must equal its
source, at the indentation of its marker; --update rewrites the blocks.
"""

import re
import sys

MARKER = re.compile(r"^( *)<!-- snippet: (\S+)((?: \S+)*) -->$")


def function(lines, name, source):
    starts = [i for i, line in enumerate(lines)
              if re.match(rf"^(def|function|async function|\S.*[ *]){re.escape(name)}\(", line)]
    if len(starts) != 1:
        sys.exit(f"{source}: {len(starts)} top-level definitions of {name}, expected one")
    begin = end = starts[0]
    while begin > 0 and re.match(r"^(#|//)", lines[begin - 1]):
        begin -= 1
    if source.endswith(".py"):
        end += 1
        while end < len(lines) and (lines[end] == "" or lines[end][0].isspace()):
            end += 1
        while lines[end - 1] == "":
            end -= 1
    else:
        while end < len(lines) and lines[end] != "}":
            end += 1
        if end == len(lines):
            sys.exit(f"{source}: {name} has no closing brace at the start of a line")
        end += 1
    return lines[begin:end]


def wanted(root, source, names):
    with open(f"{root}/{source}", encoding="utf-8") as f:
        lines = f.read().split("\n")
    if not names:
        if lines[0].startswith("// SPDX-License-Identifier"):
            lines = lines[1:]
        while lines and lines[-1] == "":
            lines.pop()
        return lines
    out = []
    for name in names:
        if out:
            out.append("")
        out += function(lines, name, source)
    return out


def main():
    args = sys.argv[1:]
    update = args[:1] == ["--update"]
    if update:
        args = args[1:]
    root, documents = args[0], args[1:]
    failed = False
    for document in documents:
        with open(f"{root}/{document}", encoding="utf-8") as f:
            lines = f.read().split("\n")
        out, i, found = [], 0, 0
        while i < len(lines):
            out.append(lines[i])
            m = MARKER.match(lines[i])
            i += 1
            if not m:
                continue
            found += 1
            indent, source, names = m.group(1), m.group(2), m.group(3).split()
            if i >= len(lines) or not re.match(rf"^{indent}```\w+$", lines[i]):
                sys.exit(f"{document}:{i}: no code block right after the marker")
            out.append(lines[i])
            end = i + 1
            while end < len(lines) and lines[end] != f"{indent}```":
                end += 1
            if end == len(lines):
                sys.exit(f"{document}:{i + 1}: the code block has no end")
            have = [line[len(indent):] if line.startswith(indent) else line for line in lines[i + 1:end]]
            want = wanted(root, source, names)
            if have != want:
                failed = True
                first = next((k for k, (a, b) in enumerate(zip(have, want)) if a != b), min(len(have), len(want)))
                print(f"{document}:{i + 2 + first}: the block differs from {source} {' '.join(names)}".rstrip())
                print(f"  block:  {have[first] if first < len(have) else '(ends)'}")
                print(f"  source: {want[first] if first < len(want) else '(ends)'}")
            out += [indent + line if line else line for line in want]
            out.append(lines[end])
            i = end + 1
        if found == 0:
            sys.exit(f"{document}: no snippet markers")
        if update:
            with open(f"{root}/{document}", "w", encoding="utf-8") as f:
                f.write("\n".join(out))
    if failed and not update:
        sys.exit("run tests/docs/check_snippets.py --update ROOT DOCUMENT... to take the code from the sources")


if __name__ == "__main__":
    main()
