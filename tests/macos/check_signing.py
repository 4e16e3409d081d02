#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks what the build asked codesign to do, as the cross build's stand-in
recorded it: sign the executable for the hardened runtime with the
repository's entitlements and the configured identity (with a secure
timestamp exactly when it is a real identity), then verify the signature
strictly, then show the entitlements."""
import argparse
import json
import os
import sys


def value_of(call, option):
    """The argument after option, or None."""
    return call[call.index(option) + 1] if option in call[:-1] else None


def names(call, path):
    return bool(call) and os.path.exists(call[-1]) and os.path.samefile(call[-1], path)


def check(calls, args):
    if len(calls) != 3:
        return [f"{len(calls)} calls since the last signing, want sign, verify, show: {calls}"]
    sign, verify, show = calls
    problems = []
    if "runtime" not in (value_of(sign, "--options") or "").split(","):
        problems.append("signing without --options runtime (the hardened runtime)")
    entitlements = value_of(sign, "--entitlements")
    if not entitlements or not os.path.samefile(entitlements, args.entitlements):
        problems.append(f"signing with entitlements {entitlements!r}, want {args.entitlements}")
    if value_of(sign, "--sign") != args.identity:
        problems.append(f"signing as {value_of(sign, '--sign')!r}, want {args.identity!r}")
    # Notarization needs the timestamp; an ad-hoc signature cannot carry one.
    if ("--timestamp" in sign) != (args.identity != "-"):
        problems.append(f"--timestamp {'given' if '--timestamp' in sign else 'missing'} for identity {args.identity!r}")
    # The linker has already signed the arm64 slice ad hoc.
    if "--force" not in sign:
        problems.append("signing without --force")
    if not ({"--verify", "--strict"} <= set(verify)):
        problems.append(f"second call does not verify strictly: {verify}")
    if not (({"-d", "--display"} & set(show)) and value_of(show, "--entitlements") == "-"):
        problems.append(f"third call does not show the entitlements: {show}")
    for what, call in (("signing", sign), ("verification", verify), ("display", show)):
        if not names(call, args.binary):
            problems.append(f"{what} is not of {args.binary}: {call}")
    return problems


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--log", required=True)
    p.add_argument("--identity", required=True)
    p.add_argument("--entitlements", required=True)
    p.add_argument("--binary", required=True)
    args = p.parse_args()
    with open(args.log, encoding="utf-8") as f:
        calls = [json.loads(line) for line in f]
    problems = check(calls, args)
    if problems:
        sys.exit("\n".join(problems))
    print(f"signed as {args.identity!r} for the hardened runtime, verified, entitlements shown")


main()
