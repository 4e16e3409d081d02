#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the companion (relauncher-open), one slice at a time, emulated on
unicorn against the model of macOS (emu/darwin.py), started as {ARG} the
way the relauncher starts PATH: what it asks posix_spawn to start, and what
it writes and exits with when something fails. Exits 1 naming every case
that failed.

  emulate_companion.py BINARY --arch x86_64 [--arch arm64]"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emu import darwin as d  # noqa: E402
from emu import machine  # noqa: E402
from emu.errors import RunFailed  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runs"))
from messages import MESSAGES  # noqa: E402


def said(name, *values):
    return MESSAGES[name](*values).encode()


OPEN = b"/usr/bin/open"
ENV = [b"PATH=/tmp/decoy:/usr/bin:/bin", b"HOME=/Users/ex", b"RELAUNCHED_FROM=4711"]

# name, world, ARG, the opener's argv after its path (None: not started),
# exit status, output.
CASES = [
    ("in Contents/MacOS", {"executable_path": "/Applications/Example.app/Contents/MacOS/relauncher-open"},
     b"example-relaunched", [b"-n", b"/Applications/Example.app", b"--args", b"example-relaunched"], 0, b""),
    ("started through a link from outside the bundle",
     {"executable_path": "/usr/local/bin/example-update",
      "links": {"/usr/local/bin/example-update": "/Applications/Example.app/Contents/Helpers/relauncher-open"}},
     b"x", [b"-n", b"/Applications/Example.app", b"--args", b"x"], 0, b""),
    ("a relative path, and the bundle itself a link",
     {"executable_path": "Contents/MacOS/../MacOS/relauncher-open", "cwd": "/Users/ex/Example.app",
      "links": {"/Users/ex/Example.app": "../../Applications/My App.app"}},
     b"two words", [b"-n", b"/Applications/My App.app", b"--args", b"two words"], 0, b""),
    ("a helper app nested in another opens itself",
     {"executable_path": "/Applications/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/relauncher-open"},
     b"x", [b"-n", b"/Applications/Outer.app/Contents/Helpers/Inner.app", b"--args", b"x"], 0, b""),
    ("not inside a bundle", {"executable_path": "/usr/local/bin/relauncher-open"}, b"x", None, 1,
     said("notInBundle", "/usr/local/bin/relauncher-open")),
    ("a folder named .app alone is no bundle", {"executable_path": "/Users/ex/.app/relauncher-open"}, b"x", None, 1,
     said("notInBundle", "/Users/ex/.app/relauncher-open")),
    # The name must end in .app as written: Inner.APP is a folder of Outer.app.
    ("a name ending in .APP is no bundle",
     {"executable_path": "/Applications/Outer.app/Contents/Helpers/Inner.APP/Contents/MacOS/relauncher-open"},
     b"x", [b"-n", b"/Applications/Outer.app", b"--args", b"x"], 0, b""),
    ("its path gone", {"executable_path": "/Applications/Example.app/Contents/MacOS/relauncher-open",
                       "missing": {"/Applications/Example.app"}}, b"x", None, 1,
     said("realpathFailed", "/Applications/Example.app/Contents/MacOS/relauncher-open",
          "No such file or directory")),
    ("the start of the opener fails", {"executable_path": "/Applications/Example.app/Contents/MacOS/relauncher-open",
                                       "spawn_errno": d.ENOENT}, b"x",
     [b"-n", b"/Applications/Example.app", b"--args", b"x"], 1, said("startFailed", "/usr/bin/open", "No such file or directory")),
    ("the opener fails", {"executable_path": "/Applications/Example.app/Contents/MacOS/relauncher-open",
                          "child_status": 1 << 8}, b"x",
     [b"-n", b"/Applications/Example.app", b"--args", b"x"], 1, said("openerExited", "/usr/bin/open", "1")),
    ("the opener fails with a status of two digits",
     {"executable_path": "/Applications/Example.app/Contents/MacOS/relauncher-open", "child_status": 12 << 8}, b"x",
     [b"-n", b"/Applications/Example.app", b"--args", b"x"], 1, said("openerExited", "/usr/bin/open", "12")),
    ("the opener is killed", {"executable_path": "/Applications/Example.app/Contents/MacOS/relauncher-open",
                              "child_status": d.SIGKILL}, b"x",
     [b"-n", b"/Applications/Example.app", b"--args", b"x"], 1, said("openerKilled", "/usr/bin/open", "9")),
    ("the opener is terminated: a signal of two digits",
     {"executable_path": "/Applications/Example.app/Contents/MacOS/relauncher-open", "child_status": d.SIGTERM}, b"x",
     [b"-n", b"/Applications/Example.app", b"--args", b"x"], 1, said("openerKilled", "/usr/bin/open", "15")),
]


def run(case, binary, arch):
    name, knobs, arg, want_args, want_status, want_out = case
    model = d.Darwin(d.World(**knobs))
    problems = []
    try:
        end = machine.Machine(binary, arch, model).run(
            [arg], ENV, [b"executable_path=" + knobs["executable_path"].encode()])
    except RunFailed as failure:
        return [f"{name} ({arch}): the run failed: {failure}; events {model.events}"]
    status = end.status if end.signal is None else 128 + end.signal
    if status != want_status:
        problems.append(f"exit status {status}, want {want_status}")
    if bytes(model.out) != want_out:
        problems.append(f"standard output {bytes(model.out)!r}, want {want_out!r}")
    if bytes(model.err):
        problems.append(f"standard error {bytes(model.err)!r}")
    if want_args is None:
        if model.spawns:
            problems.append(f"started {model.spawns[0]['path']!r}, want nothing started")
    elif len(model.spawns) != 1:
        problems.append(f"{len(model.spawns)} starts, want 1")
    else:
        s = model.spawns[0]
        if s["path"] != OPEN:
            problems.append(f"started {s['path']!r}, want {OPEN!r}")
        if s["argv"] != [OPEN] + want_args:
            problems.append(f"argv {s['argv']!r}, want {[OPEN] + want_args!r}")
        if s["env"] != ENV:
            problems.append(f"environment {s['env']!r}, want ours")
        if s["actions"] != 0 or s["attr"] is not None:
            problems.append("started with file actions or attributes")
        # The opener is waited for, so that its failure is reported.
        if not model.w.spawn_errno and "waitpid 4800" not in model.events:
            problems.append(f"the opener was not waited for: {model.events}")
    return [f"{name} ({arch}): {p}" for p in problems]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("binary")
    p.add_argument("--arch", action="append", required=True)
    args = p.parse_args()
    problems = []
    for arch in args.arch:
        for case in CASES:
            problems += run(case, args.binary, arch)
    if problems:
        sys.exit("\n".join(problems))
    print(f"{len(CASES)} cases passed on {', '.join(args.arch)}")


if __name__ == "__main__":
    main()
