#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Plays the table of whole runs (cases.py) on a macOS binary, one
slice at a time, emulated on unicorn against the model of macOS
(tests/macos/emu/darwin.py); or, with --linux, on the Linux binary in the
tests' sandbox, through its own launch and victims (sandboxed.cpp: a
private pid namespace under nsinit, events recorded by the preload
library), where the bytes must be the same unless the case says why not.
Exits 1 naming every case that failed.

  play.py --macos BINARY --arch x86_64 [--arch arm64] [-k TEXT]
  play.py --linux RELAUNCHER --sandboxed SANDBOXED --probe PROBE [-k TEXT]"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "macos"))
import cases as table  # noqa: E402
import vocabulary  # noqa: E402
from emu import darwin as d  # noqa: E402
from emu.errors import RunFailed  # noqa: E402

MAC_APP = "/Applications/Example.app/Contents/MacOS/Example"
def as_bytes(value):
    return value if isinstance(value, bytes) else value.encode()


def fill(text, values):
    for key, value in values.items():
        text = text.replace("{" + key + "}", value)
    return text


def fill_bytes(item, values):
    return as_bytes(item) if isinstance(item, bytes) else fill(item, values).encode()


class Check:
    def __init__(self, case):
        self.case, self.problems = case, []

    def equal(self, what, got, want):
        if got != want:
            self.problems.append(f"{what}:\n    got  {got!r}\n    want {want!r}")


def expected_out(case, argv, values, linux=False):
    text = case.linux_out if linux and case.linux_out is not None else case.out
    return (table.header(argv) if case.header else b"") + fill(text, values).encode()


# macOS, emulated

def mac_world(case):
    knobs = dict(case.world)
    if case.spawn is not None:
        knobs.setdefault("ignored", set(table.numbers(case.spawn.ignored)))
        knobs.setdefault("blocked", sum(d.bit(n) for n in table.numbers(case.spawn.blocked)))
    procs = []
    if case.victim is not None:
        # Started by a shell as one of a job's processes: its group is not its id.
        procs.append(d.Proc(table.VICTIM, d.VICTIM_START, pgid=table.VICTIM - 1, **case.victim))
    replace = knobs.get("replace_at_pause")
    if replace:
        pause, later_us = replace
        knobs["replace_at_pause"] = (pause, d.Proc(table.VICTIM, d.VICTIM_START + later_us, ends_after=2,
                                                   comm="newcomer"))
    if knobs.get("reuse_at_reap"):
        knobs["reuse_at_reap"] = d.Proc(table.VICTIM, 0, ends_after=2, comm="newcomer")  # started when it comes
    knobs["procs"] = procs
    return d.World(**knobs)


def run_mac(case, binary, arch):
    from emu import machine
    values = {"app": MAC_APP, "victim": str(table.VICTIM), "self": "600"}
    world = mac_world(case)
    model = d.Darwin(world)
    argv = [] if case.empty_argv else [b"relauncher"] + [fill_bytes(a, values) for a in case.args]
    env = [as_bytes(e) for e in (case.env or ["PATH=/usr/bin:/bin", "HOME=/Users/ex"])]
    check = Check(case)
    try:
        end = machine.Machine(binary, arch, model).run(argv, env, [b"executable_path=" + (argv or [b"x"])[0]])
    except RunFailed as failure:
        check.problems.append(f"the run failed: {failure}\n    events {model.events}\n    out {bytes(model.out)!r}")
        return check
    status = end.status if end.signal is None else 128 + end.signal
    check.equal("exit status", status, case.status)
    check.equal("standard output", bytes(model.out), expected_out(case, argv, values))
    check.equal("standard error", bytes(model.err), b"")
    check.equal("events", vocabulary.compared(model.events), [fill(e, values) for e in case.events])
    if case.victim is not None and case.args[1] == "{victim}":
        pin_checks(check, model.events, case.world.get("lookup_errno"))
    own_child = case.victim is not None and case.victim.get("ppid") == world.own_pid
    waited = [e for e in model.events if re.fullmatch(r"waitpid -?\d+", e)]
    if waited and not (own_child and set(waited) == {f"waitpid {table.VICTIM}"}) or model.foreign_waits:
        check.problems.append(f"waited for a process that is not our child: {waited}")
    if case.world.get("nonblocking"):
        full = [k for k, e in enumerate(model.events) if e == "full"]
        if not full or any(not "".join(model.events[k + 1:k + 2]).startswith("select") for k in full):
            check.problems.append(f"a full output not followed by select: {model.events}")
    if case.after_kill is not None or case.settle_ms is not None:
        kill_check(check, case, model, values)
    if case.poll_calls is not None:
        after = model.events[next((k for k, e in enumerate(model.events) if e.startswith("signal ")), 0):]
        check.equal("poll calls after the kill", [e for e in after if e in ("probe", "poll", "read ENOMEM")],
                    case.poll_calls)
    started = [e for e in model.events if e.startswith("start ")]
    if case.spawn is not None:
        if len(model.spawns) != 1:
            check.problems.append(f"{len(model.spawns)} starts, want 1")
        else:
            s = model.spawns[0]
            want = case.spawn
            check.equal("argv of the start", s["argv"], [as_bytes(a) for a in want.argv])
            check.equal("environment of the start", s["env"],
                        [as_bytes(e) for e in table.dedup([e.decode() for e in env])])
            check.equal("file actions", s["actions"], 0)
            attr = s["attr"] or {}
            check.equal("start flags", attr.get("flags"), want.flags)
            check.equal("start mask", [n for n in range(1, d.NSIG) if attr.get("mask", 0) & d.bit(n)],
                        table.numbers(want.blocked))
            check.equal("signals reset to default",
                        [n for n in range(1, d.NSIG) if attr.get("sigdefault", 0) & d.bit(n)], want.reset())
            if want.arch is None:
                check.equal("architecture asked for", attr.get("prefs", []), [])
            else:
                check.equal("architecture of the start", s.get("arch"),
                            want.arch[arch] if isinstance(want.arch, dict) else want.arch)
            if want.stdio_blocking:
                check.equal("non-blocking streams at the start",
                            [fd for fd, f in s["stdio"].items() if f & d.O_NONBLOCK], [])
    elif not started and model.spawns:
        check.problems.append("a start without its event")
    leaked = [a for a in model.attrs.values() if not a.get("destroyed")]
    if status == 0 and leaked:
        check.problems.append("the start's attributes were not destroyed")
    return check


AFTER_KILL = re.compile(r"^(kqueue|watch|exit|interval|waitpid|reap|lookup|close)\b")


def kill_check(check, case, model, values):
    """What the relauncher does between the kill and the first poll, and
    how long that takes on the model's clock."""
    events = model.events
    signal = next((k for k, e in enumerate(events) if e.startswith("signal ")), None)
    poll = next((k for k, e in enumerate(events) if e == "poll" and signal is not None and k > signal), None)
    if signal is None or poll is None:
        check.problems.append(f"no kill followed by a poll: {events}")
        return
    if case.after_kill is not None:
        check.equal("between the kill and the first poll", [e for e in events[signal + 1:poll] if AFTER_KILL.match(e)],
                    [fill(e, values) for e in case.after_kill])
    if case.settle_ms is not None:
        least, most = case.settle_ms
        took = (model.first_poll_ns - model.kill_ns) / 1e6
        if not least <= took <= most:
            check.problems.append(f"time to the first poll: {took:.3f} ms after the kill, want {least} to {most}")
    if case.start_ms is not None and model.start_ns is not None:
        least, most = case.start_ms
        took = (model.start_ns - model.kill_ns) / 1e6
        if not least <= took <= most:
            check.problems.append(f"time to the start: {took:.3f} ms after the kill, want {least} to {most}")


def pin_checks(check, events, lookup_fails):
    """The victim is looked up before anything is written, and, when that
    gave its start time, again just before the signal."""
    victim = f"lookup {table.VICTIM}"
    first = next((e for e in events if e in (victim, "write")), None)
    check.equal("the first of the pin and the first write", first, victim)
    signals = [k for k, e in enumerate(events) if e.startswith("signal ")]
    if signals and not lookup_fails:
        check.equal("just before the signal", events[signals[0] - 1], victim)


def chained_fixups_check():
    """The cross-built binaries carry LC_DYLD_INFO only (zig's linker writes
    no chained fixups), so the reader of chains is checked on a small chain
    made here: a bind to the second import, then a rebase, in
    DYLD_CHAINED_PTR_64_OFFSET."""
    import struct
    from emu import macho
    image = macho.Image()
    image.segments = [macho.Segment("__TEXT", 0x100000000, 0x4000, 0, 0x4000, 5),
                      macho.Segment("__DATA", 0x100004000, 0x4000, 0x4000, 0x4000, 3)]
    data = bytearray(0x8000)
    struct.pack_into("<Q", data, 0x4010, 1 << 63 | 2 << 51 | 7 << 24 | 1)  # bind import 1, addend 7, next 8 bytes on
    struct.pack_into("<Q", data, 0x4018, 0x123)  # rebase to the image's base + 0x123, the chain's end
    image.data = bytes(data)
    symbols = b"\0_write\0_exit\0"
    segment_starts = struct.pack("<IHHQIHH", 24, 0x4000, 6, 0x4000, 0, 1, 0x10)
    starts = struct.pack("<III", 2, 0, 12) + segment_starts
    imports_at = 28 + len(starts)
    imports = struct.pack("<II", 1 | 1 << 9, 1 | 8 << 9)  # library 1, names at 1 and 8
    header = struct.pack("<7I", 0, 28, imports_at, imports_at + len(imports), 2, 1, 0)
    macho._chained(image, header + starts + imports + symbols)
    got = ([(b.address, b.symbol, b.addend) for b in image.binds], image.chained_rebases)
    want = ([(0x100004010, "_exit", 7)], [(0x100004018, 0x100000123)])
    return [] if got == want else [f"chained fixups read as {got}, want {want}"]


def runner_checks(binary, arch):
    """The runner stops loudly, naming the call or the address, where a run
    leaves what the model answers."""
    from emu import machine
    problems = []
    argv = [b"relauncher", MAC_APP.encode(), table.NO_SUCH.encode(), b"x"]
    for world, wanted in [(d.World(unmodelled={"sysctl"}), "call to sysctl, which the model does not know"),
                          (d.World(environ=0xDEAD0000), "read of 0xdead0000")]:
        try:
            machine.Machine(binary, arch, d.Darwin(world)).run(argv, [b"A=1"], [])
            problems.append(f"a run that should have failed with {wanted!r} ended")
        except RunFailed as failure:
            if wanted not in str(failure):
                problems.append(f"failed with {failure}, want {wanted!r}")
    return problems


# Linux, in the sandbox

def run_linux(case, paths):
    setup = case.linux
    work = tempfile.mkdtemp(prefix="relauncher-emu.")
    try:
        return _run_linux(case, setup, paths, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _run_linux(case, setup, paths, work):
    command = [paths.sandboxed, work]
    ignore, block = list(setup.ignore), list(setup.block)
    if case.spawn is not None:
        ignore += table.numbers(case.spawn.ignored, linux=True)
        block += table.numbers(case.spawn.blocked, linux=True)
    for sig in ignore:
        command += ["--ignore", str(sig)]
    for sig in block:
        command += ["--block", str(sig)]
    if setup.pause_ns is not None:
        command += ["--pause-ns", str(setup.pause_ns)]
    for knob in setup.shim.items():
        command += ["--env", "=".join(knob)]
    if case.empty_argv:
        command += ["--empty-argv", "--", paths.relauncher]
    else:
        if setup.victim is not None:  # else no shell in between: dash would clear the blocked signals
            command += ["--victim", setup.victim]
        placeholders = {"app": paths.probe, "victim": "{victim}", "self": "{victim}"}
        command += ["--", paths.relauncher] + [fill_bytes(a, placeholders) for a in case.args]
    read_end, write_end = os.pipe()
    if case.world.get("nonblocking"):
        os.set_blocking(write_end, False)
    if setup.stdout == "gone":
        os.close(read_end)
        read_end = None
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=write_end)
    os.close(write_end)
    out = b""
    if read_end is not None:
        with os.fdopen(read_end, "rb", buffering=0) as reader:
            while True:
                if setup.stdout == "gone-after-header" and out.count(b"\n") == len(case.args) + 2:
                    break  # the header is in: the reader goes
                chunk = reader.read(65536)
                if not chunk:
                    break
                out += chunk
    status = proc.wait(timeout=600)
    victim_file = os.path.join(work, "victim.pid")
    victim = open(victim_file).read().strip() if setup.victim and os.path.exists(victim_file) else ""
    values = {"app": paths.probe, "victim": victim, "self": victim}
    shim_log = os.path.join(work, "shim.log")
    log = open(shim_log).read().splitlines() if os.path.exists(shim_log) else []
    check = Check(case)
    check.equal("exit status", status, case.status)
    argv = [as_bytes(paths.relauncher)] + [fill_bytes(a, values) for a in case.args]
    if case.empty_argv:
        one_empty = out.startswith(table.header([b""]))  # older kernels pass none
        argv = [b""] if one_empty else []
    check.equal("standard output", out, expected_out(case, argv, values, linux=True))
    report = os.path.join(work, "report")
    if case.spawn is not None:
        check_probe(check, case.spawn, open(report).read().splitlines() if os.path.exists(report) else None)
    events = vocabulary.compared(log)
    if case.linux_events == "same":
        check.equal("events", events, [fill(e, values) for e in case.events])
    elif case.linux_events == "lingering":
        # The case's events without the polls that found the victim, and
        # then as many of them as the Linux run had, within the limit.
        want = [fill(e, values) for e in case.events]
        while want[2:4] == [table.POLL, table.PAUSE]:
            del want[2:4]
        lingered = (len(events) - len(want)) // 2
        if 0 <= lingered <= table.LINGER_LIMIT:
            want = want[:2] + [table.POLL, table.PAUSE] * lingered + want[2:]
        check.equal("events (the victim may linger)", events, want)
    elif isinstance(case.linux_events, list):
        check.equal("events", events, [fill(e, values) for e in case.linux_events])
    return check


def check_probe(check, want, lines):
    """What the probe, started by the Linux relauncher, reports of itself."""
    if lines is None:
        check.problems.append("the application was not started: no report")
        return
    values = {}
    for line in lines:
        key, _, value = line.partition("=")
        values.setdefault(key, []).append(value)
    check.equal("argv of the start", values.get("argv", []), want.argv)
    check.equal("signals blocked in the new process", sorted(int(v) for v in values.get("blocked", [])),
                table.numbers(want.blocked, linux=True))
    check.equal("signals ignored in the new process", sorted(int(v) for v in values.get("ignored", [])),
                want.still_ignored(linux=True))
    if want.stdio_blocking:
        check.equal("non-blocking streams in the new process",
                    [v for v in values.get("fd", []) if v.endswith("nonblock") and int(v.split()[0]) <= 2], [])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--macos")
    p.add_argument("--arch", action="append", default=[])
    p.add_argument("--linux")
    p.add_argument("--sandboxed")
    p.add_argument("--probe")
    p.add_argument("-k", dest="only", default="")
    p.add_argument("-v", dest="verbose", action="store_true")
    args = p.parse_args()
    failed = []
    ran = 0
    if args.macos:
        from emu import macho
        for arch in args.arch:
            try:
                macho.load(args.macos, arch)
            except macho.MachOError as error:
                sys.exit(f"the emulator cannot run the {arch} slice of {args.macos} as the loader would: {error}")
    if args.macos and not args.only:
        problems = chained_fixups_check()
        if problems:
            failed.append(("the reader of chained fixups", problems))
        for arch in args.arch:
            problems = runner_checks(args.macos, arch)
            if problems:
                failed.append((f"{arch}: the runner's own checks", problems))
    for case in table.table():
        if args.only not in case.name:
            continue
        if case.linux is None and not case.note:
            failed.append((case.name, ["a case for macOS alone must say why in its note"]))
        if args.macos:
            for arch in args.arch:
                if case.slices is not None and arch not in case.slices:
                    continue
                check = run_mac(case, args.macos, arch)
                ran += 1
                if check.problems:
                    failed.append((f"{arch}: {case.name}", check.problems))
                elif args.verbose:
                    print(f"ok {arch}: {case.name}")
        if args.linux:
            paths = argparse.Namespace(**{k: os.path.abspath(v) for k, v in dict(
                relauncher=args.linux, sandboxed=args.sandboxed, probe=args.probe).items()})
            if case.linux is None:
                if args.verbose:
                    print(f"macOS only: {case.name}: {case.note}")
                continue
            check = run_linux(case, paths)
            ran += 1
            if check.problems:
                failed.append((f"linux: {case.name}", check.problems))
            elif args.verbose:
                print(f"ok linux: {case.name}")
    for name, problems in failed:
        print(f"FAILED {name}")
        for problem in problems:
            print("  " + problem)
    if ran == 0:
        sys.exit("no case ran")
    if failed:
        sys.exit(1)
    print("every run as the table says")


if __name__ == "__main__":
    main()
