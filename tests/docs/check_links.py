#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the relative links of Markdown files: each names a file of the
tree and, after a #, a heading of that file (as GitHub makes anchors).

    check_links.py ROOT FILE...
    check_links.py --installed ROOT

The second form checks every Markdown file under ROOT, an installed tree,
compressed (.md.gz) or not, and also fails on a link that leaves ROOT.
"""

import gzip
import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def read(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as f:
        return f.read()


def is_markdown(path):
    return path.endswith(".md") or path.endswith(".md.gz")


def anchors(path):
    seen = {}
    out = set()
    in_code = False
    for line in read(path).splitlines():
        if line.lstrip().startswith("```"):
            in_code = not in_code
        if in_code:
            continue
        m = re.match(r"^#{1,6} (.*?)\s*$", line)
        if not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        out.add(slug if n == 0 else f"{slug}-{n}")
    return out


def check(root, files, inside=False):
    bad = []
    top = os.path.realpath(root)
    for name in files:
        path = os.path.join(root, name)
        text = re.sub(r"```.*?```", "", read(path), flags=re.S)
        for target in LINK.findall(text):
            if re.match(r"^[a-z]+:", target):
                continue  # another site
            file, _, anchor = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if inside and os.path.commonpath([top, os.path.realpath(dest)]) != top:
                bad.append(f"{name}: {target}: outside {root}")
            elif not os.path.exists(dest):
                bad.append(f"{name}: {target}: no such file")
            elif anchor and is_markdown(dest) and anchor not in anchors(dest):
                bad.append(f"{name}: {target}: no such heading")
    return bad


def installed(root):
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, n), root) for n in names if is_markdown(n)]
    return sorted(found)


def main():
    if sys.argv[1] == "--installed":
        root = sys.argv[2]
        files = installed(root)
        if not files:
            sys.exit(f"no Markdown file under {root}")
        bad = check(root, files, inside=True)
    else:
        bad = check(sys.argv[1], sys.argv[2:])
    for line in bad:
        print(line)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
