#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the emulated table still catches faults of the macOS code,
and for the reason each would show on a Mac: every fault below is applied
to a scratch copy of the sources, the relauncher built from it, and the
table (tests/runs/play.py) played on each slice; a fault of the companion
is built into relauncher-open and played by its own table
(emulate_companion.py). The table must fail the named case on the named
check, and never because the model met something it does not know. A
correct change must pass.

  check_faults.py --source DIR --work DIR --toolchain FILE --python PY --arch A [--arch B] [-k TEXT]"""
import argparse
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RUNS = os.path.join(HERE, "..", "runs")
sys.path.insert(0, RUNS)
import cases as table  # noqa: E402
import emulate_companion  # noqa: E402


class Change:
    """Replacements (file, old, new), each old text found exactly once.
    case (one name, or one per slice) and check: the failure wanted; None
    for a change that must pass,
    unless the emulator must refuse the binary (refused)."""

    def __init__(self, name, edits, case=None, check=None, refused=None, companion=False):
        self.name, self.edits, self.case, self.check = name, edits, case, check
        self.refused = refused  # the binary is refused with this text
        self.companion = companion  # played by the companion's table


CHANGES = [
    # A Mac answers EINVAL (sysctl_prochandle: KERN_PROC_PID takes exactly
    # one argument): every pin becomes a plain kill by id.
    Change("the look-up with a name of three elements",
           [("src/macos/pin.cpp", "sysctl(mib, 4, &info", "sysctl(mib, 3, &info")],
           case="normal run: a prompt parent", check="just before the signal"),
    # ENOMEM with nothing copied: a plain kill again.
    Change("a look-up buffer one byte short",
           [("src/macos/pin.cpp", "size_t size = sizeof info;", "size_t size = sizeof info - 1;")],
           case="normal run: a prompt parent", check="just before the signal"),
    # The whole table into room for one entry: ENOMEM, the argument ignored.
    Change("the look-up asks for every process",
           [("src/macos/pin.cpp", "KERN_PROC_PID, pid}", "KERN_PROC_ALL, pid}")],
           case="normal run: a prompt parent", check="just before the signal"),
    # EINVAL for a fifth element: the poll fails, and says so.
    Change("the poll with a name of five elements",
           [("src/macos/proclist.cpp", "int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};",
             "int mib[5] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0, 0};"),
            ("src/macos/proclist.cpp", "sysctl(mib, 4, nullptr, &size", "sysctl(mib, 5, nullptr, &size"),
            ("src/macos/proclist.cpp", "sysctl(mib, 4, table.data()", "sysctl(mib, 5, table.data()")],
           case="normal run: a prompt parent", check="standard output"),
    # The new process would start with an empty mask.
    Change("the mask left out of the start's flags",
           [("src/spawn.cpp", "POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)", "POSIX_SPAWN_SETSIGDEF)")],
           case="signals ignored and blocked at the start", check="start flags"),
    # Stored as given; the start would replace the relauncher itself.
    Change("exec in place added to the start's flags",
           [("src/spawn.cpp", "POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)",
             "POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETEXEC)")],
           case="normal run: a prompt parent", check="start flags"),
    # posix_spawn takes a destroyed attribute object for none at all.
    Change("the attributes destroyed before the start",
           [("src/spawn.cpp", "    pid_t child = 0;\n", "    pid_t child = 0;\n    (void)posix_spawnattr_destroy(&procAttr_);\n")],
           case="normal run: a prompt parent", check="start flags"),
    # dyld runs it before main: the new process would start with SIGUSR1 blocked.
    Change("a constructor that blocks SIGUSR1",
           [("src/macos/sigdefault.cpp", '#include "sigdefault.hpp"\n',
             '#include "sigdefault.hpp"\n\n#include <csignal>\n\n'
             "__attribute__((constructor)) static void blockUsr1() {\n"
             "    sigset_t set;\n    sigemptyset(&set);\n    sigaddset(&set, SIGUSR1);\n"
             "    (void)sigprocmask(SIG_BLOCK, &set, nullptr);\n}\n")],
           case="normal run: a prompt parent", check="start mask"),
    # A static object with a destructor: its constructor runs before main,
    # which registers the destructor with __cxa_atexit, run once at exit.
    Change("a static object with a destructor (correct)",
           [("src/macos/sigdefault.cpp", '#include "sigdefault.hpp"\n',
             '#include "sigdefault.hpp"\n\n#include <cstdlib>\n\n'
             "namespace {\nstruct Kept {\n    void* block = std::malloc(16);\n"
             "    ~Kept() { std::free(block); }\n} kept;\n}  // namespace\n")]),
    # Thread-local storage needs dyld's set-up, which the emulator does not
    # do: such a binary is refused, by name.
    Change("a thread-local variable",
           [("src/macos/sigdefault.cpp", "void addReservedSignals(sigset_t& /*set*/) {}",
             "namespace {\nthread_local int asked;\n}\n\n"
             "void addReservedSignals(sigset_t& set) {\n    if (++asked > 1) sigaddset(&set, SIGUSR2);\n}")],
           refused="thread-local variables ("),
    # Without CPU_TYPE_ANY after it, the preference fails a file that lacks
    # the slice (EBADARCH): the start fails where the system would choose.
    Change("the fallback to the system's choice left out",
           [("src/macos/architecture.cpp", "setarchpref_np(&attr, 2, types", "setarchpref_np(&attr, 1, types"),
            ("src/macos/architecture.cpp", "stored != 2", "stored != 1")],
           case={"x86_64": "Apple silicon, the old process native, the application x86-64 alone: the system's choice",
                 "arm64": "Apple silicon, the old process translated, the application arm64 alone: the system's choice"},
           check="standard output"),
    # Subtype 0 is x86-64's none and arm64's plain one: xnu's binary_match
    # takes no x86-64 slice (3) and no arm64e one (2) for it, and the
    # system's choice follows, in the other architecture.
    Change("the architecture preference with subtype 0",
           [("src/macos/architecture.cpp", "subtypes[2] = {CPU_SUBTYPE_ANY, CPU_SUBTYPE_ANY}",
             "subtypes[2] = {0, CPU_SUBTYPE_ANY}")],
           case={"x86_64": "Apple silicon, the old process native, the application x86-64 and arm64e: arm64e",
                 "arm64": "Apple silicon, the old process translated: the new one translated"},
           check="architecture of the start"),
    # With standard input closed the kqueue is descriptor 0: one more pause.
    Change("a kqueue that is descriptor 0 taken for a failure",
           [("src/macos/pin.cpp", "if (kq < 0) return;", "if (kq <= 0) return;")],
           case="standard input closed: the kqueue is descriptor 0, and waited on all the same", check="events"),
    # A newcomer with the id would hold the look-ups to the bound.
    Change("no start-time check after NOTE_EXIT",
           [("src/macos/pin.cpp", "    if (now.presence == Presence::present && now.seen.startTime != proc.startTime()) "
                                  "return Presence::absent;\n", "")],
           case="the id taken again right after the reap: the look-up tells the newcomer apart",
           check="between the kill and the first poll"),
    Change("a failing look-up after NOTE_EXIT retried to the bound",
           [("src/macos/pin.cpp", "    return now.presence;\n",
             "    return now.presence == Presence::unknown ? Presence::present : now.presence;\n")],
           case="the look-ups after the exit fail: the polls decide", check="between the kill and the first poll"),
    # Its zombie, which only we can reap, would stay listed for 100 polls.
    Change("the hold on our own child dropped when waitpid answers 0",
           [("src/macos/pin.cpp", "WNOHANG) != 0) proc = PinnedProcess();",
             "WNOHANG) >= 0) proc = PinnedProcess();")],
           case="our own child, large, outlives the bound: held through the polls and reaped", check="events"),
    Change("the last look-up interval not cut to the bound",
           [("src/macos/pin.cpp", "std::min<long long>(step * 1000LL, deadline.nanosecondsLeft())",
             "step * 1000LL")],
           case="a large process whose exit began before the watch: the look-ups end at the bound",
           check="time to the first poll"),
    # A pause that only sleeps: the start comes at the end of the pause, not
    # a few milliseconds after the reap.
    Change("the pauses between the polls do not watch the process",
           [("src/macos/pin.cpp", "    watchUntilGone(proc, deadline, true);\n", "")],
           case="a late parent: the bound, then the polls", check="time to the start"),
    # The companion.
    Change("the companion takes a folder named .app alone for a bundle",
           [("companion/open_own_bundle.cpp", " && slash[-5] != '/'", "")],
           case="a folder named .app alone is no bundle", check="started", companion=True),
    Change("the companion compares the bundle's name without case",
           [("companion/open_own_bundle.cpp", "std::strcmp(slash - 4, \".app\")", "strcasecmp(slash - 4, \".app\")"),
            ("companion/open_own_bundle.cpp", "#include <cstring>\n", "#include <cstring>\n#include <strings.h>\n")],
           case="a name ending in .APP is no bundle", check="argv", companion=True),
    Change("the companion writes the last digit of a status alone",
           [("companion/open_own_bundle.cpp", "} while (number > 0);", "} while (number > 9);")],
           case="the opener fails with a status of two digits", check="standard output", companion=True),
    # Correct: the whole table's name needs no fourth element.
    Change("the poll with a name of three elements (correct)",
           [("src/macos/proclist.cpp", "sysctl(mib, 4, nullptr, &size", "sysctl(mib, 3, nullptr, &size"),
            ("src/macos/proclist.cpp", "sysctl(mib, 4, table.data()", "sysctl(mib, 3, table.data()")]),
]

MODEL_GAP = re.compile(r"not modelled|which the model does not know|the model raised")


def case_on(change, arch):
    return change.case[arch] if isinstance(change.case, dict) else change.case


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def failures(output):
    """FAILED blocks of play.py's report: {name: [problem lines]}."""
    blocks, current = {}, None
    for line in output.splitlines():
        if line.startswith("FAILED "):
            current = blocks.setdefault(line[len("FAILED "):], [])
        elif current is not None and line.startswith("  "):
            current.append(line)
    return blocks


def apply(tree, edits):
    for path, old, new in edits:
        full = os.path.join(tree, path)
        with open(full, encoding="utf-8") as f:
            text = f.read()
        if text.count(old) != 1:
            return f"{path}: the fault's text {old!r} is not there exactly once: update the fault"
        with open(full, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))
    return None


def companion_failures(output, arch):
    """emulate_companion.py's report: {case name: [problem lines]} of a slice,
    each line indented as play.py's are."""
    blocks = {}
    for line in output.splitlines():
        for case in emulate_companion.CASES:
            head = f"{case[0]} ({arch}): "
            if line.startswith(head):
                blocks.setdefault(f"{arch}: {case[0]}", []).append("  " + line[len(head):])
    return blocks


def check(change, tree, build, args):
    problem = apply(tree, change.edits)
    if problem:
        return [problem]
    target = "relauncher-open" if change.companion else "relauncher"
    built = run(["cmake", "--build", build, "--target", target])
    if built.returncode != 0:
        return ["does not build:\n" + built.stdout[-3000:]]
    if change.companion:
        command = [args.python, os.path.join(HERE, "emulate_companion.py"), os.path.join(build, target)]
    else:
        command = [args.python, os.path.join(RUNS, "play.py"), "--macos", os.path.join(build, target)]
    for arch in args.arch:
        command += ["--arch", arch]
    played = run(command)
    if change.refused is not None:
        if played.returncode != 0 and change.refused in played.stdout:
            return []
        return [f"not refused with {change.refused!r}:\n" + played.stdout[-3000:]]
    if change.case is None:
        return [] if played.returncode == 0 else ["a correct change fails the table:\n" + played.stdout[-3000:]]
    problems = []
    if MODEL_GAP.search(played.stdout):
        problems.append("caught by a gap of the model, not by what a Mac answers:\n" + played.stdout[-3000:])
    blocks = failures(played.stdout)
    for arch in args.arch:
        if change.companion:
            blocks.update(companion_failures(played.stdout, arch))
        case = case_on(change, arch)
        lines = blocks.get(f"{arch}: {case}")
        if lines is None:
            problems.append(f"{arch}: the case {case!r} passes")
        elif not any(line.startswith(f"  {change.check}" + (" " if change.companion else ":")) for line in lines):
            problems.append(f"{arch}: {case!r} fails, but not on {change.check!r}: {lines[:3]}")
    return problems


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--toolchain", required=True)
    p.add_argument("--python", required=True)
    p.add_argument("--arch", action="append", required=True)
    p.add_argument("-k", dest="only", default="", help="only the changes whose name holds this text")
    args = p.parse_args()
    tree, build = os.path.join(args.work, "src"), os.path.join(args.work, "build")
    shutil.rmtree(args.work, ignore_errors=True)
    shutil.copytree(args.source, tree, ignore=shutil.ignore_patterns(".git", "build*"))
    configured = run(["cmake", "-S", tree, "-B", build, "--toolchain", args.toolchain, "-DRELAUNCHER_TESTS=OFF",
                      "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_OSX_ARCHITECTURES=" + ";".join(args.arch)])
    if configured.returncode != 0:
        sys.exit("configuring the scratch copy failed:\n" + configured.stdout[-3000:])
    names = {case.name for case in table.table()}
    companion_names = {case[0] for case in emulate_companion.CASES}
    wanted = [(c, case) for c in CHANGES if c.case for case in (c.case.values() if isinstance(c.case, dict) else [c.case])]
    failed = [f"{c.name}: no case {case!r} in the table" for c, case in wanted
              if case not in (companion_names if c.companion else names)]
    ran = 0
    for problem in failed:
        print("FAILED " + problem)
    for change in CHANGES:
        if args.only not in change.name:
            continue
        ran += 1
        saved = {path: open(os.path.join(tree, path), encoding="utf-8").read() for path, _, _ in change.edits}
        problems = check(change, tree, build, args)
        for path, text in saved.items():
            with open(os.path.join(tree, path), "w", encoding="utf-8") as f:
                f.write(text)
        print(("FAILED " if problems else "ok ") + change.name)
        for problem in problems:
            print("  " + problem.replace("\n", "\n  "))
        if problems:
            failed.append(change.name)
    shutil.rmtree(args.work, ignore_errors=True)
    if ran == 0:
        sys.exit("no change ran")
    if failed:
        sys.exit(f"{len(failed)} of {ran} changes not judged as they should be")
    print("every fault caught for its reason, the correct change passes")


if __name__ == "__main__":
    main()
