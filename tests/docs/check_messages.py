#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the message tables of the docs against src/messages.json.

    check_messages.py SOURCE_DIR MANUAL_PAGE

In README.md and docs/behaviour.md, the first column of each table headed
"output" holds each message documented there (its {NAME}s as NAME), with its
meaning beside it, and no message that is not documented there. Any other
document quotes each message documented there in backticks. The manual
page, as groff renders it, shows each message documented there, with
whatever in place of its {NAME}s.
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runs"))
from messages import DOCUMENTED, FIELD, expand  # noqa: E402

TABLE_HEAD = re.compile(r"^\|\s*output\s*\|")


def table_rows(text):
    rows, inside = [], False
    for line in text.splitlines():
        if TABLE_HEAD.match(line):
            inside = True
        elif inside and line.startswith("|"):
            rows.append(line)
        else:
            inside = False
    return [row for row in rows if not re.match(r"^\|[-| ]+\|$", row)]


def check_markdown(root, name):
    with open(os.path.join(root, name), encoding="utf-8") as f:
        rows = table_rows(f.read())
    shown = {}  # each message in a first column, and its row
    for row in rows:
        for span in re.findall(r"`([^`]*)`", row.split("|")[1]):
            shown[span] = row
    failures = []
    if not rows:
        failures.append("no table of messages")
    wanted = [m for m in DOCUMENTED if name in m["in"]]
    for m in wanted:
        text = expand(m["form"])
        if text not in shown:
            failures.append(f"not in its table: {text}")
        elif "meaning" in m and f'"{m["meaning"]}' not in shown[text]:
            failures.append(f'without its meaning "{m["meaning"]}": {text}')
    known = {expand(m["form"]) for m in wanted}
    failures += [f"not in src/messages.json for this document: {span}" for span in shown if span not in known]
    return [f"{name}: {failure}" for failure in failures]


def check_quoted(root, name):
    with open(os.path.join(root, name), encoding="utf-8") as f:
        prose = re.sub(r"^ *```.*?^ *```$", "", f.read(), flags=re.M | re.S)
    # A quote may be broken over lines.
    spans = {re.sub(r"\s+", " ", span) for span in re.findall(r"`([^`]+)`", prose)}
    return [f"{name}: not quoted: {expand(m['form'])}" for m in DOCUMENTED
            if name in m["in"] and expand(m["form"]) not in spans]


def check_manual(page):
    # Wide lines: a message is not broken or hyphenated.
    done = subprocess.run(["groff", "-mdoc", "-Tutf8", "-rLL=400n", page], capture_output=True,
                          env=dict(os.environ, LANG="C.UTF-8"), check=True)
    text = re.sub(r".\x08", "", done.stdout.decode("utf-8"))
    text = re.sub(r"\s+", " ", re.sub(r"\x1b\[[0-9;]*m", "", text))
    failures = []
    for m in DOCUMENTED:
        if "man" not in m["in"]:
            continue
        # Split, the form alternates its own text and the names in braces.
        pattern = ""
        for k, piece in enumerate(FIELD.split(m["form"])):
            if k % 2 == 0:
                pattern += re.escape(piece)
            elif piece.isupper():
                pattern += r"\S+"
            else:
                pattern += re.escape(expand(f"{{{piece}}}"))
        if not re.search(pattern, text):
            failures.append(f"manual page: not shown: {expand(m['form'])}")
    return failures


def main():
    root, page = sys.argv[1], sys.argv[2]
    tabled = ["README.md", "docs/behaviour.md"]
    quoting = sorted({doc for m in DOCUMENTED for doc in m["in"]} - set(tabled) - {"man"})
    failures = [f for doc in tabled for f in check_markdown(root, doc)]
    failures += [f for doc in quoting for f in check_quoted(root, doc)]
    failures += check_manual(page)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
