#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Renders the manual page as each locale would and checks what it shows.

    check_manual.py PAGE

On each output device of groff (ascii: LANG=C; latin1; utf8) and through
man(1) under LANG=C and C.UTF-8 when man is installed: no warning, and
every message with its English meaning, its Chinese text as characters
where the device has them, as code points elsewhere.
"""

import collections
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runs"))
from messages import DOCUMENTED, fixed_start  # noqa: E402

# Each message the page explains: its text up to what a run fills in, and
# its meaning.
MESSAGES = [(fixed_start(m["form"]), m["meaning"]) for m in DOCUMENTED if "man" in m["in"] and "meaning" in m]


def as_code_points(text):
    return "".join(f"<U+{ord(c):04X}>" if ord(c) > 0x7F else c for c in text)


def plain(rendered):
    # Overstriking for bold and underline, and the lines' layout, are not content.
    text = re.sub(r".\x08", "", rendered)
    text = re.sub(r"\x1b\[[0-9;]*m", "", text)
    return re.sub(r"\s+", " ", text)


def check(label, command, env, unicode):
    done = subprocess.run(command, env=env, capture_output=True)
    failures = []
    if done.returncode != 0 or done.stderr:
        failures.append(f"status {done.returncode}, errors: {done.stderr.decode(errors='replace')}")
    text = plain(done.stdout.decode("utf-8" if unicode else "latin-1"))
    wanted = collections.Counter()
    for chinese, meaning in MESSAGES:
        wanted[chinese if unicode else as_code_points(chinese)] += 1
        wanted[f"“{meaning}”" if unicode else f'"{meaning}"'] += 1
    for want, times in wanted.items():
        if text.count(want) < times:
            failures.append(f"shown {text.count(want)} times, not {times}: {want}")
    for failure in dict.fromkeys(failures):
        print(f"{label}: {failure}")
    return not failures


def main():
    page = sys.argv[1]
    base = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
    ok = True
    for device in ("ascii", "latin1", "utf8"):
        ok &= check(f"groff -T{device}", ["groff", "-mdoc", "-ww", f"-T{device}", page],
                    dict(base, LANG="C"), device == "utf8")
    if shutil.which("man"):
        for lang, unicode in (("C", False), ("C.UTF-8", True)):
            env = dict(base, LANG=lang, MANPAGER="cat", PAGER="cat", MANWIDTH="80")
            ok &= check(f"LANG={lang} man", ["man", "--warnings", "-l", page], env, unicode)
    else:
        print("man is not installed: checked with groff alone")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
