#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the companion (relauncher-open) from bundles laid out in a scratch
folder, started as {ARG} the way the relauncher starts PATH, against a
stand-in opener at the fixed path the build gave it, which records where it
was started from and its arguments. Exits 1 naming every case that failed."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from messages import MESSAGES

STANDIN = """#!/bin/sh
printf '%s\\0' "$0" "$@" > "$OPENER_RECORD"
[ "$OPENER_STATUS" != kill ] || kill -KILL $$
[ "$OPENER_STATUS" != term ] || kill -TERM $$
exit "${OPENER_STATUS:-0}"
"""

# name, where the companion lives, the file it is started as (None: itself),
# ARG, the opener's status (None: no opener at all), what the opener must
# get after its path (None: not started), exit status, output.
CASES = [
    ("in Contents/MacOS", "Example.app/Contents/MacOS/relauncher-open", None, "example-relaunched", 0,
     ["-n", "{root}/Example.app", "--args", "example-relaunched"], 0, ""),
    ("started through a link from outside the bundle", "Example.app/Contents/Helpers/relauncher-open",
     "bin/updater", "x", 0, ["-n", "{root}/Example.app", "--args", "x"], 0, ""),
    ("a helper app nested in another opens itself",
     "Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/relauncher-open", None, "inner", 0,
     ["-n", "{root}/Outer.app/Contents/Helpers/Inner.app", "--args", "inner"], 0, ""),
    ("ARG passed on as one argument", "My App.app/Contents/MacOS/relauncher-open", None, "two words --x", 0,
     ["-n", "{root}/My App.app", "--args", "two words --x"], 0, ""),
    ("not inside a bundle", "tools/relauncher-open", None, "x", 0, None, 1,
     MESSAGES["notInBundle"]("{root}/tools/relauncher-open")),
    ("a folder named .app alone is no bundle", "apps/.app/relauncher-open", None, "x", 0, None, 1,
     MESSAGES["notInBundle"]("{root}/apps/.app/relauncher-open")),
    ("the opener fails", "Example.app/Contents/MacOS/relauncher-open", None, "x", 3,
     ["-n", "{root}/Example.app", "--args", "x"], 1, MESSAGES["openerExited"]("{opener}", "3")),
    ("the opener is killed", "Example.app/Contents/MacOS/relauncher-open", None, "x", "kill",
     ["-n", "{root}/Example.app", "--args", "x"], 1, MESSAGES["openerKilled"]("{opener}", "9")),
    ("the opener fails with a status of two digits", "Example.app/Contents/MacOS/relauncher-open", None, "x", 12,
     ["-n", "{root}/Example.app", "--args", "x"], 1, MESSAGES["openerExited"]("{opener}", "12")),
    ("the opener is terminated: a signal of two digits", "Example.app/Contents/MacOS/relauncher-open", None, "x",
     "term", ["-n", "{root}/Example.app", "--args", "x"], 1, MESSAGES["openerKilled"]("{opener}", "15")),
    # The name must end in .app as written: Inner.APP is a folder of Outer.app.
    ("a name ending in .APP is no bundle", "Outer.app/Contents/Helpers/Inner.APP/Contents/MacOS/relauncher-open",
     None, "x", 0, ["-n", "{root}/Outer.app", "--args", "x"], 0, ""),
    ("no opener", "Example.app/Contents/MacOS/relauncher-open", None, "x", None, None, 1,
     MESSAGES["startFailed"]("{opener}", "No such file or directory")),
]


def run_case(case, args, scratch):
    name, place, link, arg, opener_status, want_args, want_status, want_out = case
    root = os.path.realpath(tempfile.mkdtemp(dir=scratch))
    values = {"root": root, "opener": args.opener}
    fill = lambda text: text.format(**values)  # noqa: E731
    companion = os.path.join(root, place)
    os.makedirs(os.path.dirname(companion))
    shutil.copy2(args.companion, companion)
    started = companion
    if link:
        started = os.path.join(root, link)
        os.makedirs(os.path.dirname(started))
        os.symlink(companion, started)
    if os.path.exists(args.opener):
        os.remove(args.opener)
    if opener_status is not None:
        with open(args.opener, "w", encoding="utf-8") as f:
            f.write(STANDIN)
        os.chmod(args.opener, 0o755)
    # A decoy opener first in PATH: the fixed path must win.
    decoy = os.path.join(root, "decoy")
    os.makedirs(decoy)
    with open(os.path.join(decoy, "open"), "w", encoding="utf-8") as f:
        f.write(STANDIN.replace("$OPENER_RECORD", "$OPENER_RECORD.decoy"))
    os.chmod(os.path.join(decoy, "open"), 0o755)
    record = os.path.join(root, "record")
    env = {"PATH": decoy + ":/usr/bin:/bin", "OPENER_RECORD": record, "OPENER_STATUS": str(opener_status or 0)}
    done = subprocess.run([arg], executable=started, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60, check=False)
    problems = []
    if done.returncode != want_status:
        problems.append(f"exit status {done.returncode}, want {want_status}")
    if done.stdout.decode() != fill(want_out):
        problems.append(f"output {done.stdout!r}, want {fill(want_out)!r}")
    if done.stderr:
        problems.append(f"standard error {done.stderr!r}")
    if os.path.exists(record + ".decoy"):
        problems.append("the opener was looked up in PATH")
    got = None
    if os.path.exists(record):
        with open(record, "rb") as f:
            got = f.read().decode().split("\0")[:-1]
    want = None if want_args is None else [args.opener] + [fill(a) for a in want_args]
    if got != want:
        problems.append(f"opener called as {got}, want {want}")
    return [f"{name}: {p}" for p in problems]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--companion", required=True)
    p.add_argument("--opener", required=True, help="the path the build gave the companion for its opener")
    args = p.parse_args()
    os.makedirs(os.path.dirname(args.opener), exist_ok=True)
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        for case in CASES:
            problems += run_case(case, args, scratch)
    if problems:
        sys.exit("\n".join(problems))
    print(f"{len(CASES)} cases passed")


main()
