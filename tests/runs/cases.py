# SPDX-License-Identifier: MIT
"""The table of whole runs, played on the emulated macOS binary and on the
Linux binary in the sandbox. Each case says what the world is, what must be
written (the same bytes on both unless the case says why not), how the run
ends, and the events (pause, woken, poll, signal, start) in order.

Texts may name {app}, {victim} and {self}: each platform fills them in (an
application that exists there, the victim's id, the relauncher's own id)."""
import os
import re
import sys

# The fixed messages and the rejected command lines from their one homes
# beside this file; the worlds are told in the model of macOS's terms.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "macos"))
import rejected as fixed  # noqa: E402
import vocabulary  # noqa: E402
from emu import darwin as d  # noqa: E402
from messages import MESSAGES  # noqa: E402

TOO_FEW = MESSAGES["kTooFewArguments"]
BAD_PID = MESSAGES["kBadPid"]
invalid = MESSAGES["invalidSyntax"]
out_of_range = MESSAGES["outOfRange"]
start_failed = MESSAGES["startFailed"]
init_refused = MESSAGES["initRefused"]
linux_poll_failed = MESSAGES["pollFailed"]
mac_poll_failed = MESSAGES["macPollFailed"]


PAUSE = vocabulary.WORDS["kPause"]
POLL = vocabulary.WORDS["kPoll"]
APP_ARG = "new-app"


def header(argv):
    """argv as bytes; the lines the relauncher writes first (the
    vocabulary's header). Bytes that are not UTF-8 pass through the
    messages' forms as surrogates."""
    return vocabulary.header([a.decode(errors="surrogateescape") for a in argv]).encode(errors="surrogateescape")


def waited(polls_with_pause, final_poll=True, victim="{victim}", start=True):
    """The events from the pause before the kill (the vocabulary's waited,
    without the pin, which macOS does not record): the signal, polls that
    found the process each followed by a pause, the poll that ends the wait."""
    return vocabulary.waited(victim=victim or "", pollsWithPause=polls_with_pause, finalPoll=final_poll,
                             path="{app}" if start else "")


def seen_reaped(kq=3):
    """What macOS shows after the kill of a process that its parent reaps at
    once: the watch on kqueue descriptor kq, the exit, a look-up that still
    finds the zombie, one interval, and the look-up that finds it gone."""
    return [f"kqueue {kq}", "watch {victim}", "exit {victim}", "lookup {victim}", "interval", "lookup {victim}",
            f"close {kq}"]


def dedup(env):
    """The environment the new process must receive, by the start rule."""
    seen, out = set(), []
    for entry in env:
        if not entry:
            continue
        name = entry.split("=", 1)[0] if "=" in entry else None
        if name is not None:
            if name in seen:
                continue
            seen.add(name)
        out.append(entry)
    return out


class Case:
    """args: after argv[0]. world: the macOS model's knobs (darwin.World),
    with process {victim} given by victim=dict(reap_us=...) (darwin.Proc's
    knobs). linux: how the sandbox
    sets the same world up (None: macOS only, and why in note)."""

    def __init__(self, name, args, out="", status=0, events=(), world=None, victim=None,
                 linux=None, linux_out=None, linux_events=None, note="", spawn=None, env=None,
                 empty_argv=False, header=True, poll_calls=None, after_kill=None, settle_ms=None, start_ms=None,
                 slices=None):
        self.name, self.args, self.out, self.status = name, args, out, status
        self.events = list(events)
        self.world = world or {}
        self.victim = victim  # the model's Proc knobs for process {victim}
        self.linux = linux
        self.linux_out = linux_out  # when the bytes legitimately differ
        self.linux_events = linux_events  # "same", "lingering" (the kernel decides how long), a list, or None
        self.note = note
        self.spawn = spawn  # a Start: the model's record of it, and on Linux the probe's report
        self.env = env
        self.empty_argv = empty_argv
        self.header = header  # False: the header does not get out
        self.poll_calls = poll_calls  # macOS: the sysctl kern.proc.all calls after the kill
        # macOS: the calls on the victim between the kill and the first poll
        # (kqueue, watch, exit, interval, waitpid, reap, lookup, close), and
        # the virtual time they take, (least, most) in milliseconds.
        self.after_kill = after_kill
        self.settle_ms = settle_ms
        # macOS: the virtual time from the kill to the start, (least, most) in milliseconds.
        self.start_ms = start_ms
        self.slices = slices  # macOS: the slices it runs on (None: every one)


class Linux:
    """The sandbox's set-up: one of its victims (tests/runs/sandboxed.cpp),
    "sleeper" (dies on SIGKILL, reaped by the namespace's init), "zombie"
    (never reaped), "late" (a zombie reaped once the first watched pause has
    begun), "child" (the relauncher's own), "self", or None; shim knobs;
    init's --ignore/--block; stdout "pipe", "gone" (reader closed before the
    start), "gone-after-header"; pause_ns shortens the pauses."""

    def __init__(self, victim=None, shim=None, ignore=(), block=(), stdout="pipe", pause_ns=0):
        self.victim, self.shim, self.ignore, self.block = victim, dict(shim or {}), ignore, block
        self.stdout, self.pause_ns = stdout, pause_ns


# Signals by name: (macOS number, Linux number).
SIGNALS = {"HUP": (1, 1), "INT": (2, 2), "ALRM": (14, 14), "PIPE": (13, 13), "TERM": (15, 15), "USR1": (30, 10),
           "USR2": (31, 12), "TSTP": (18, 20), "CONT": (19, 18), "CHLD": (20, 17), "XFSZ": (25, 25)}
# Kept as inherited by the new process; every other ignored signal starts at its default.
KEPT = {"HUP", "INT", "TSTP", "CONT", "TTIN", "TTOU"}


def numbers(names, linux=False):
    return sorted(SIGNALS[n][1 if linux else 0] for n in names)


class Start:
    """What the new process must receive: argv {ARG}, the environment without
    repeats (macOS: recorded by the model), the mask the relauncher had, the
    ignored signals reset but the kept ones, the streams blocking. macOS:
    arch, the slice of the application the start runs (a name, or one per
    slice of ours); None: no architecture asked for, as without Rosetta."""

    def __init__(self, ignored=(), blocked=(), stdio_blocking=False, arch=None):
        self.argv = [APP_ARG]
        self.arch = arch
        self.ignored, self.blocked, self.stdio_blocking = set(ignored), set(blocked), stdio_blocking
        self.flags = d.POSIX_SPAWN_SETSIGMASK | d.POSIX_SPAWN_SETSIGDEF

    def reset(self):
        """macOS: the default set; the relauncher's own SIGXFSZ is reset too."""
        return numbers((self.ignored - KEPT) | {"XFSZ"})

    def still_ignored(self, linux):
        return numbers(self.ignored & KEPT, linux)


# Linux, without a pidfd to wait on: a killed process may still be listed
# for a few polls, 50 ms apart (the pauses shortened): it must be gone
# within this many.
LINGER_LIMIT = 20
LINGER_PAUSE_NS = 50_000_000

VICTIM = 4711
NO_SUCH = "2000000000"  # an id no process has, on either system
ENV = ["HOME=/Users/ex", "LANG=zh_CN.UTF-8", "HOME=/tmp", "", "NOEQUALS", "LANGUAGE=zh", "A=1=2", "LANG=C"]


def rejected():
    cases = [Case(f"too few arguments {k}", args, out=TOO_FEW, linux=Linux()) for k, args in enumerate(fixed.TOO_FEW)]
    every = fixed.EVERY_BYTE
    cases.append(Case("every byte in every argument", [every.id] * 3, out=BAD_PID + invalid(every.quoted),
                      linux=Linux()))
    cases += [Case(f"a long id: {words(c.name)}", ["{app}", c.id(), "x"], out=BAD_PID + invalid(c.quoted()),
                   linux=Linux()) for c in fixed.LONG_IDS]
    cases.append(Case("empty argument vector", [], out=TOO_FEW, empty_argv=True, linux=Linux(),
                      note="Linux hands an empty vector over as one empty argument on newer kernels: "
                           "its header then has one line"))
    for kind, ids, error in [("syntax", fixed.SYNTAX, invalid), ("range", fixed.RANGE, out_of_range),
                             ("quoting", fixed.QUOTING, invalid)]:
        cases += [Case(f"{kind} {c.id!r}", ["{app}", c.id, "x"], out=BAD_PID + error(c.quoted), linux=Linux())
                  for c in ids]
    # Taken, but they cannot name a single process: nothing is signalled.
    # macOS lists kernel_task as process 0, so the wait for 0 lasts its polls.
    for i in fixed.UNSIGNALLED:
        listed = int(i) == 0
        cases.append(Case(f"unsignalled {i!r}", ["{app}", i, APP_ARG],
                          events=waited(100, final_poll=False, victim=None) if listed else waited(0, victim=None),
                          linux=Linux(), linux_events=waited(0, victim=None) if listed else "same",
                          note="Linux lists no process 0" if listed else ""))
    return cases


def words(name):
    """ControlBytes as control bytes."""
    return re.sub(r"(?<!^)(?=[A-Z])", " ", name).lower()


def table():
    cases = rejected()
    start_rule = Start()
    cases += [
        Case("normal run: a prompt parent", ["{app}", "{victim}", APP_ARG], env=ENV,
             victim=dict(), events=waited(0), spawn=start_rule,
             after_kill=seen_reaped(), settle_ms=(0.3, 2),
             linux=Linux(victim="sleeper", pause_ns=LINGER_PAUSE_NS), linux_events="same"),
        Case("standard input closed: the kqueue is descriptor 0, and waited on all the same",
             ["{app}", "{victim}", APP_ARG], victim=dict(), world=dict(stdin_closed=True), events=waited(0),
             spawn=start_rule,
             after_kill=seen_reaped(0), settle_ms=(0.3, 2),
             note="macOS alone: the kqueue; Linux's pidfd as descriptor 0 is its own suite's"),
        # The pause after the first poll ends a few milliseconds after the reap.
        Case("a late parent: the bound, then the polls", ["{app}", "{victim}", APP_ARG],
             victim=dict(reap_us=1_500_000), events=waited(1), spawn=start_rule, settle_ms=(400, 401),
             start_ms=(1500, 1510),
             linux=Linux(victim="late", pause_ns=None), linux_events="same"),
        Case("a process that never ends: the bound once", ["{app}", "{victim}", APP_ARG],
             victim=dict(exit_us=None), events=waited(100, final_poll=False), spawn=start_rule,
             after_kill=["kqueue 3", "watch {victim}", "watch timed out", "close 3"], settle_ms=(400, 401),
             note="Linux: the refused-signal tests, where the process lives on"),
        Case("a process that never ends, every wait interrupted: still the bound once", ["{app}", "{victim}", APP_ARG],
             victim=dict(exit_us=None), world=dict(interrupt_waits=True), events=waited(100, final_poll=False),
             spawn=start_rule, settle_ms=(400, 401),
             note="Linux: the sequence test whose waits for the kill's effect are all interrupted"),
        # The exit has begun before the watch (proc_prepareexit): the kqueue
        # answers ESRCH while the table still lists the process.
        Case("the exit begun before the watch: the look-ups decide", ["{app}", "{victim}", APP_ARG],
             victim=dict(prepare_us=1), events=waited(0), spawn=start_rule,
             after_kill=["kqueue 3", "watch {victim} ESRCH", "lookup {victim}", "interval", "lookup {victim}",
                         "close 3"], settle_ms=(0.3, 2),
             note="macOS alone: the kqueue; Linux's pidfd watches a process whatever its state"),
        Case("a large process whose exit began before the watch: the look-ups end at the bound",
             ["{app}", "{victim}", APP_ARG], victim=dict(prepare_us=1, memory_gib=6), events=waited(1),
             spawn=start_rule, settle_ms=(400, 400.05),
             note="macOS alone: the kqueue; Linux's pidfd watches a process whatever its state"),
        Case("signals ignored and blocked at the start", ["{app}", NO_SUCH, APP_ARG],
             events=waited(0, victim=None),
             spawn=Start(ignored={"HUP", "INT", "PIPE", "USR1", "TSTP", "CHLD"}, blocked={"USR1", "INT"}),
             linux=Linux(), linux_events="same",
             note="signal numbers differ (SIGUSR1 is 30 on macOS, 10 on Linux): each platform's own"),
        Case("a table of 300 processes, the victim among them", ["{app}", "{victim}", APP_ARG],
             victim=dict(reap_us=5_000_000), world=dict(filler=300), events=waited(3), spawn=start_rule,
             note="Linux: the load tests list thousands of processes"),
        Case("a process that never leaves", ["{app}", "{victim}", APP_ARG],
             victim=dict(reap_us=None), events=waited(100, final_poll=False), spawn=start_rule, settle_ms=(400, 401),
             linux=Linux(victim="zombie"), linux_events="same"),
        # The checks for the reap between short waits, where the kernel does
        # not report it, find it a zombie every time: no pause ends early.
        Case("a process that never leaves, the reap unreported: still every poll", ["{app}", "{victim}", APP_ARG],
             victim=dict(reap_us=None), events=waited(100, final_poll=False), spawn=start_rule, settle_ms=(400, 401),
             linux=Linux(victim="zombie", shim={"SHIM_NO_REAP_REPORT": "1"}), linux_events="same"),
        Case("the first poll fails", ["{app}", "{victim}", APP_ARG],
             victim=dict(reap_us=None), world=dict(failing_poll=1, poll_errno=d.EPERM),
             out=mac_poll_failed(d.TEXTS[d.EPERM]), events=waited(0),
             linux=Linux(victim="zombie", shim={"SHIM_FAIL_POLL": "1"}), linux_out=linux_poll_failed("Permission denied"),
             linux_events="same", note="each system words a failed poll: the call and its errno differ"),
        Case("the third poll fails", ["{app}", "{victim}", APP_ARG],
             victim=dict(reap_us=None), world=dict(failing_poll=3, poll_errno=d.EPERM),
             out=mac_poll_failed(d.TEXTS[d.EPERM]), events=waited(2),
             linux=Linux(victim="zombie", shim={"SHIM_FAIL_POLL": "3"}), linux_out=linux_poll_failed("Permission denied"),
             linux_events="same", note="each system words a failed poll: the call and its errno differ"),
        Case("the table grows between the probe and the read", ["{app}", "{victim}", APP_ARG],
             victim=dict(reap_us=1_500_000), world=dict(filler=300, grow=[500]), events=waited(1),
             poll_calls=["probe", "read ENOMEM", "probe", "poll", "probe", "poll"],
             note="macOS alone sizes the table before a poll"),
        Case("the table grows a little between the probe and the read: the headroom takes it",
             ["{app}", "{victim}", APP_ARG], victim=dict(reap_us=1_500_000), world=dict(filler=300, grow=[20]),
             events=waited(1), poll_calls=["probe", "poll", "probe", "poll"], note="macOS alone sizes the table before a poll"),
        Case("the table shrinks: only what the last read returned is listed", ["{app}", "{victim}", APP_ARG],
             victim=dict(reap_us=1_500_000), world=dict(filler=300, leaving=(500, 1)), events=waited(1),
             note="macOS alone keeps the room of its polls from one to the next"),
        Case("the size probe of a poll fails: reported, and the start follows", ["{app}", "{victim}", APP_ARG],
             victim=dict(reap_us=None), world=dict(failing_probe=2, probe_errno=d.EPERM),
             out=mac_poll_failed(d.TEXTS[d.EPERM]), events=waited(0, final_poll=False),
             note="macOS alone sizes the table before a poll"),
        Case("the table keeps growing", ["{app}", "{victim}", APP_ARG],
             victim=dict(reap_us=None), world=dict(filler=300, grow_forever=500),
             out=mac_poll_failed(d.TEXTS[d.ENOMEM]), events=waited(0, final_poll=False),
             poll_calls=["probe", "read ENOMEM"] * 8, note="macOS alone sizes the table before a poll"),
        Case("a missing executable", ["/nonexistent/app", NO_SUCH, APP_ARG],
             out=start_failed("/nonexistent/app", d.TEXTS[d.ENOENT]),
             world=dict(spawn_errno=d.ENOENT), events=waited(0, victim=None)[:-1] + ["start /nonexistent/app"],
             linux=Linux(), linux_events="same"),
        Case("an executable of the wrong format", ["{app}", NO_SUCH, APP_ARG],
             out=start_failed("{app}", d.TEXTS[d.ENOEXEC]),
             world=dict(spawn_errno=d.ENOEXEC), events=waited(0, victim=None),
             linux=Linux(shim={"SHIM_SPAWN_ERRNO": "8"}), linux_events="same"),
        Case("an executable for another CPU", ["{app}", NO_SUCH, APP_ARG],
             out=start_failed("{app}", d.TEXTS[d.EBADARCH]),
             world=dict(spawn_errno=d.EBADARCH), events=waited(0, victim=None),
             note="EBADARCH is macOS's; Linux answers such a file with ENOEXEC, the case above"),
    ]
    # A reused id: the victim ends during the pause and another process takes
    # its id, started later in the same second, in the next second at an
    # earlier microsecond, or a whole second later to the microsecond; it ends
    # by itself after two polls.
    for later_us, when in [(150_000, "later in the same second"), (999_000, "999 ms later"),
                           (1_000_000, "a second later")]:
        cases.append(Case(f"a reused id, started {when}: no signal", ["{app}", "{victim}", APP_ARG],
                          victim=dict(), world=dict(replace_at_pause=(1, later_us)),
                          events=waited(2, victim=None),
                          note="Linux tells the processes apart by a pidfd: the reuse tests of the Linux suite"))
    # What the look-ups after the exit can find: a newcomer with the id once
    # the parent has reaped, told apart by its start time; or nothing, when
    # they fail, and the polls decide.
    cases += [
        Case("the id taken again right after the reap: the look-up tells the newcomer apart",
             ["{app}", "{victim}", APP_ARG], victim=dict(), world=dict(reuse_at_reap=True), events=waited(2),
             spawn=start_rule,
             after_kill=seen_reaped(), settle_ms=(0.3, 2),
             note="Linux tells the processes apart by a pidfd: the reuse tests of the Linux suite"),
        Case("the look-ups after the exit fail: the polls decide", ["{app}", "{victim}", APP_ARG],
             victim=dict(), world=dict(lookup_errno=d.ENOMEM, failing_lookup=3, lookups_fail_onward=True),
             events=waited(1), spawn=start_rule,
             after_kill=["kqueue 3", "watch {victim}", "exit {victim}", "lookup {victim}", "close 3"],
             settle_ms=(0.3, 2), note="Linux looks nothing up after the exit: the pidfd reports the reap"),
    ]
    # What the look-up just before the signal can find besides the victim.
    cases += [
        Case("our own child ends during the pause and its id is reused: no signal, no wait for the newcomer",
             ["{app}", "{victim}", APP_ARG], victim=dict(ppid=600), world=dict(replace_at_pause=(1, 150_000)),
             events=waited(2, victim=None),
             note="its id goes to another only once it is reaped: here by the kernel, as when SIGCHLD is ignored. "
                  "Linux tells the processes apart by a pidfd"),
        Case("the victim ends during the pause: no signal", ["{app}", "{victim}", APP_ARG],
             victim=dict(), world=dict(leave_at_pause=(1, VICTIM)), events=waited(0, victim=None),
             note="Linux signals through the pidfd, which answers ESRCH: the refused-signal tests"),
        Case("the look-up just before the signal fails: the signal is sent", ["{app}", "{victim}", APP_ARG],
             victim=dict(), world=dict(lookup_errno=d.ENOMEM, failing_lookup=2), events=waited(0),
             spawn=start_rule, note="Linux looks nothing up before the signal: the pidfd names the process"),
    ]
    cases += [
        Case("the look-up at the pin fails: a plain kill, and no wait for its effect", ["{app}", "{victim}", APP_ARG],
             victim=dict(), world=dict(lookup_errno=d.ENOMEM), events=waited(1),
             linux=Linux(victim="sleeper", shim={"SHIM_PIN_ERRNO": "38"}, pause_ns=LINGER_PAUSE_NS),
             linux_events="lingering",
             note="Linux's counterpart: pidfd_open answers ENOSYS. On macOS the first poll comes while the victim "
                  "is still dying"),
        Case("the victim is another user's: never leaves", ["{app}", "{victim}", APP_ARG],
             victim=dict(eperm=True), events=waited(100, final_poll=False), settle_ms=(400, 401),
             note="Linux: the sandbox runs as root, and the zombie case above waits the same"),
        Case("a full non-blocking output waits for room", ["{app}", NO_SUCH, APP_ARG],
             world=dict(nonblocking=True, write_faults="sa"), events=waited(0, victim=None),
             spawn=Start(stdio_blocking=True),
             linux=Linux(shim={"SHIM_WRITE_FAULTS": "sa"}), linux_events="same"),
        Case("interrupted writes and pauses", ["{app}", NO_SUCH, APP_ARG],
             world=dict(write_faults="iws", interrupt_pauses=True),
             events=vocabulary.WORDS["kPauseResumedForTheRest"] + [POLL, "start {app}"],
             # Linux sleeps to the deadline itself: resuming towards it is no new pause.
             linux=Linux(shim={"SHIM_WRITE_FAULTS": "iws", "SHIM_INTERRUPT_PAUSES": "1"}),
             linux_events=vocabulary.WORDS["kPauseResumedToItsDeadline"] + [POLL, "start {app}"]),
        Case("the reader is gone, SIGPIPE ignored: the first line ends the run", ["{app}", NO_SUCH, APP_ARG],
             world=dict(reader_gone=True, ignored={d.SIGPIPE}), status=128 + d.SIGPIPE, header=False,
             linux=Linux(stdout="gone", ignore=(13,)), linux_events="same"),
        Case("the reader is gone, SIGPIPE blocked: the first line ends the run", ["{app}", NO_SUCH, APP_ARG],
             world=dict(reader_gone=True, blocked=d.bit(d.SIGPIPE)), status=128 + d.SIGPIPE, header=False,
             linux=Linux(stdout="gone", block=(13,)), linux_events="same"),
        Case("the reader goes after the header: the failed start's message ends the run",
             ["/nonexistent/app", NO_SUCH, APP_ARG], world=dict(write_faults="wwwwwp", spawn_errno=d.ENOENT),
             status=128 + d.SIGPIPE, events=waited(0, victim=None)[:-1] + ["start /nonexistent/app"],
             linux=Linux(stdout="gone-after-header", pause_ns=None), linux_events="same",
             note="only the header is read: the message after it meets no reader"),
        Case("id 0", ["{app}", "0", APP_ARG], events=waited(100, final_poll=False, victim=None),
             linux=Linux(), linux_events=waited(0, victim=None),
             note="macOS lists its kernel as process 0, so every poll finds it; Linux lists no process 0"),
    ]
    # Pid 1, launchd on macOS, the namespace's init on Linux: no SIGKILL of
    # ours ends it, so the start it would be replaced by is refused at once.
    cases += [Case(f"id {i}: the init, refused before the pause", ["{app}", i, APP_ARG],
                   out=init_refused("{app}"), events=[], linux=Linux(), linux_events="same")
              for i in ["1", "+1"]]
    cases += [
        Case("own id: the kill ends the run", ["{app}", "{self}", APP_ARG], status=128 + d.SIGKILL,
             events=waited(0, final_poll=False, victim="{self}", start=False), linux=Linux(victim="self"), linux_events="same"),
        Case("no memory for the polls: nothing is killed", ["{app}", "{victim}", APP_ARG],
             victim=dict(), world=dict(fail=[d.Fail("realloc", d.ENOMEM)]),
             out=start_failed("{app}", d.TEXTS[d.ENOMEM]), events=[],
             note="Linux: the limits tests reach it through RLIMIT_DATA"),
        Case("no memory from the kill on: what was set aside serves", ["{app}", "{victim}", APP_ARG],
             victim=dict(reap_us=3_000_000), world=dict(filler=300, alloc_fails_after_kill=True),
             events=waited(2), spawn=start_rule, note="Linux: the preload library fails no allocation"),
    ]
    # The victim is the relauncher's own child: its zombie, which only we can
    # remove, is reaped before the poll. xnu reports its exit a moment before
    # it becomes a zombie: the first waitpid after the exit answers 0, and the
    # hold on it must stay.
    cases += [
        Case("our own child, still exiting at the first waitpid: reaped, gone at the first poll",
             ["{app}", "{victim}", APP_ARG], victim=dict(reap_us=None, ppid=600), events=waited(0),
             spawn=start_rule,
             after_kill=["kqueue 3", "watch {victim}", "exit {victim}", "waitpid {victim}", "interval",
                         "waitpid {victim}", "reap {victim}", "close 3"], settle_ms=(0.3, 2),
             linux=Linux(victim="child", pause_ns=LINGER_PAUSE_NS), linux_events="same"),
        Case("our own child, large, outlives the bound: held through the polls and reaped",
             ["{app}", "{victim}", APP_ARG], victim=dict(reap_us=None, ppid=600, memory_gib=6), events=waited(1),
             spawn=start_rule, after_kill=["kqueue 3", "watch {victim}", "watch timed out", "close 3", "waitpid {victim}"],
             settle_ms=(400, 401),
             note="freeing 6 GiB takes 480 ms: the first waitpid of the polls answers 0. Linux: the sequence "
                  "tests' own child is small"),
        Case("our own child that the signal does not reach: waited for without blocking", ["{app}", "{victim}", APP_ARG],
             victim=dict(ppid=600, eperm=True), events=waited(100, final_poll=False), settle_ms=(400, 401),
             note="EPERM from a sandbox profile that denies the signal. Linux: the refused-signal tests, "
                  "our own child among them"),
        Case("our own child, waitpid answers ECHILD: the polls decide", ["{app}", "{victim}", APP_ARG],
             victim=dict(reap_us=0, ppid=600), world=dict(fail=[d.Fail("waitpid", d.ECHILD)]), events=waited(1),
             spawn=start_rule, note="Linux: the sequence tests start the relauncher as the victim's parent. "
                                    "ECHILD as when SIGCHLD is ignored: the kernel reaps it"),
    ]
    # Apple silicon, where our x86_64 slice runs under Rosetta and the arm64
    # one natively: the new process runs in the old one's architecture, or
    # as the system chooses where the file has no such slice or the old
    # process was not seen.
    rosetta = "macOS alone: Rosetta"
    silicon = dict(host="arm64")
    cases += [
        Case("Apple silicon, the old process native: the new one native", ["{app}", "{victim}", APP_ARG],
             victim=dict(), world=silicon, events=waited(0), spawn=Start(arch="arm64"), note=rosetta),
        Case("Apple silicon, the old process translated: the new one translated", ["{app}", "{victim}", APP_ARG],
             victim=dict(translated=True), world=silicon, events=waited(0), spawn=Start(arch="x86_64"),
             note=rosetta),
        Case("Apple silicon, the old process native, the application x86-64 alone: the system's choice",
             ["{app}", "{victim}", APP_ARG], victim=dict(), world=dict(silicon, app_slices=("x86_64",)),
             events=waited(0), spawn=Start(arch="x86_64"), note=rosetta),
        Case("Apple silicon, the old process translated, the application arm64 alone: the system's choice",
             ["{app}", "{victim}", APP_ARG], victim=dict(translated=True), world=dict(silicon, app_slices=("arm64",)),
             events=waited(0), spawn=Start(arch="arm64"), note=rosetta),
        # A preference matches a slice's subtype too, unless it says any.
        Case("Apple silicon, the old process native, the application x86-64 and arm64e: arm64e",
             ["{app}", "{victim}", APP_ARG], victim=dict(), world=dict(silicon, app_slices=("x86_64", "arm64e")),
             events=waited(0), spawn=Start(arch="arm64e"), note=rosetta),
        Case("Apple silicon, the old process not seen at the pin: the system's choice", ["{app}", "{victim}", APP_ARG],
             victim=dict(translated=True), world=dict(silicon, lookup_errno=d.ENOMEM), events=waited(1),
             spawn=Start(arch={"x86_64": "x86_64", "arm64": "arm64"}), note=rosetta),
        Case("an Intel Mac: no architecture asked for", ["{app}", "{victim}", APP_ARG], slices=("x86_64",),
             victim=dict(), world=dict(host="x86_64"), events=waited(0), spawn=Start(),
             note="macOS alone; the arm64 slice never runs on an Intel Mac"),
    ]
    # Any call that makes the start ready can fail: reported as the start it
    # prevents, before the pause, and nothing is killed.
    unreachable = "Linux: the preload library does not make this call fail"
    for call, errno in [("sigprocmask", d.EINVAL), ("posix_spawnattr_init", d.ENOMEM),
                        ("posix_spawnattr_setsigmask", d.EINVAL), ("posix_spawnattr_setsigdefault", d.EINVAL),
                        ("posix_spawnattr_setflags", d.EINVAL), ("malloc", d.ENOMEM)]:
        cases.append(Case(f"{call} fails: nothing is killed", ["{app}", "{victim}", APP_ARG],
                          victim=dict(), world=dict(fail=[d.Fail(call, errno)]),
                          out=start_failed("{app}", d.TEXTS[errno]), events=[], note=unreachable))
    # Calls whose failure the run outlives.
    cases += [
        Case("the size probe before the kill fails: the poll reads the table", ["{app}", "{victim}", APP_ARG],
             victim=dict(reap_us=1_500_000), world=dict(fail=[d.Fail("sysctl", d.EPERM, nth=2)]), events=waited(1),
             spawn=start_rule, note=unreachable),
        Case("every write fails: the messages are dropped, the run goes on", ["{app}", "{victim}", APP_ARG],
             victim=dict(), world=dict(fail=[d.Fail("writev", d.EIO)]), header=False, events=waited(0),
             spawn=start_rule, note=unreachable),
        Case("select fails on a full output: the message is dropped", ["/nonexistent/app", NO_SUCH, APP_ARG],
             world=dict(nonblocking=True, write_faults="a", spawn_errno=d.ENOENT,
                        fail=[d.Fail("select", d.EBADF)]),
             header=False, out=start_failed("/nonexistent/app", d.TEXTS[d.ENOENT]),
             events=waited(0, victim=None)[:-1] + ["start /nonexistent/app"], note=unreachable),
        Case("the pauses fail: the run goes on without them", ["{app}", "{victim}", APP_ARG],
             victim=dict(eperm=True, ends_after=1), world=dict(fail=[d.Fail("nanosleep", d.EINVAL)]),
             # The pause between the polls watches the victim through a kqueue: no sleep to fail.
             events=["signal {victim} 9", "poll", PAUSE, "poll", "start {app}"], spawn=start_rule,
             note=unreachable),
        Case("the streams' flags cannot be read: the start goes on", ["{app}", NO_SUCH, APP_ARG],
             world=dict(fail=[d.Fail("fcntl", d.EBADF)]), events=waited(0, victim=None), spawn=start_rule,
             note=unreachable),
    ]
    return cases
