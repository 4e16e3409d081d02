#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the emulated table still catches faults of the macOS code,
and for the reason each would show on a Mac: every fault below is applied
to a scratch copy of the sources, the relauncher built from it, and the
table (tests/runs/play.py) played on each slice. The table must fail the named
case on the named check, and never because the model met something it
does not know. A correct change must pass.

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


class Change:
    """Replacements (file, old, new), each old text found exactly once.
    case (one name, or one per slice) and check: the failure wanted; None
    for a change that must pass,
    unless the emulator must refuse the binary (refused)."""

    def __init__(self, name, edits, case=None, check=None, refused=None):
        self.name, self.edits, self.case, self.check = name, edits, case, check
        self.refused = refused  # the binary is refused with this text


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


def check(change, tree, build, args):
    problem = apply(tree, change.edits)
    if problem:
        return [problem]
    built = run(["cmake", "--build", build, "--target", "relauncher"])
    if built.returncode != 0:
        return ["does not build:\n" + built.stdout[-3000:]]
    command = [args.python, os.path.join(RUNS, "play.py"), "--macos", os.path.join(build, "relauncher")]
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
        case = case_on(change, arch)
        lines = blocks.get(f"{arch}: {case}")
        if lines is None:
            problems.append(f"{arch}: the case {case!r} passes")
        elif not any(line.startswith(f"  {change.check}:") for line in lines):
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
    wanted = [(c, case) for c in CHANGES if c.case for case in (c.case.values() if isinstance(c.case, dict) else [c.case])]
    failed, ran = [f"{c.name}: no case {case!r} in the table" for c, case in wanted if case not in names], 0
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
