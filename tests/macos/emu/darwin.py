# SPDX-License-Identifier: MIT
"""A model of the macOS calls the relauncher makes, written from Apple's
manual pages and the SDK 15.1 headers (<sys/sysctl.h>, <sys/proc.h>,
<sys/errno.h>, <sys/signal.h>, <spawn.h>, <fcntl.h>): one simulated world
per run, with a virtual clock, a process table, a captured standard
output, signal state and a heap. Nothing here touches the host: a kill
changes the simulated table only.

Every call can be made to fail (World.fail); the world's other knobs shape
what the kernel answers. Events are recorded in the words the Linux
suite's preload library uses (pause, woken, poll, signal, start), beside
macOS's own (probe, lookup, select, fcntl, reap, watch, exit, interval).

A killed process ends as xnu's exit1 and proc_exit end it (kern_exit.c):
it stays SRUN and listed while it dies; proc_prepareexit moves it to the
zombie list, where proc_find no longer sees it; task_terminate_internal
frees its memory, which takes the longer the more it has; then it reports
NOTE_EXIT to a kqueue that watches it, becomes SZOMB a moment later, and
only then can waitpid reap it; its parent reaps it after a delay the
process sets, unless that parent is us. Every call takes a microsecond of
the virtual clock."""
import struct

from .errors import Ended, RunFailed

# <sys/errno.h>
EPERM, ENOENT, ESRCH, EINTR, E2BIG, ENOEXEC, EBADF, ECHILD = 1, 2, 3, 4, 7, 8, 9, 10
ENOMEM, EACCES, EFAULT, EINVAL, EMFILE, ETXTBSY, EPIPE, EAGAIN = 12, 13, 14, 22, 24, 26, 32, 35
ENOSYS, EBADARCH, EIO, EBADEXEC = 78, 86, 5, 85
ELOOP, ENAMETOOLONG = 62, 63
# strerror's texts, as macOS words them, for the errnos the runs meet.
TEXTS = {
    EPERM: "Operation not permitted", ENOENT: "No such file or directory", ESRCH: "No such process",
    EINTR: "Interrupted system call", E2BIG: "Argument list too long", ENOEXEC: "Exec format error",
    EIO: "Input/output error", EBADF: "Bad file descriptor", ECHILD: "No child processes", ENOMEM: "Cannot allocate memory",
    EACCES: "Permission denied", EFAULT: "Bad address", EINVAL: "Invalid argument",
    EMFILE: "Too many open files", ETXTBSY: "Text file busy", EPIPE: "Broken pipe",
    EAGAIN: "Resource temporarily unavailable", ENOSYS: "Function not implemented",
    ELOOP: "Too many levels of symbolic links", ENAMETOOLONG: "File name too long",
    EBADARCH: "Bad CPU type in executable", EBADEXEC: "Bad executable (or shared library)",
}

# <sys/signal.h>: NSIG 32
SIGHUP, SIGINT, SIGABRT, SIGKILL, SIGPIPE, SIGSTOP, SIGTSTP, SIGCONT = 1, 2, 6, 9, 13, 17, 18, 19
SIGTERM, SIGCHLD, SIGTTIN, SIGTTOU, SIGXFSZ, SIGUSR1 = 15, 20, 21, 22, 25, 30
NSIG = 32
SIG_DFL, SIG_IGN = 0, 1
DEFAULT_IGNORED = {16, SIGCONT, SIGCHLD, 23, 28, 29}  # URG CONT CHLD IO WINCH INFO
DEFAULT_STOPS = {SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU}
SIG_BLOCK, SIG_UNBLOCK, SIG_SETMASK = 1, 2, 3

# <spawn.h>
POSIX_SPAWN_SETSIGDEF, POSIX_SPAWN_SETSIGMASK = 0x04, 0x08

# <_time.h>
CLOCK_MONOTONIC = 6

# <sys/event.h>: struct kevent, 32 bytes on both architectures
EVFILT_PROC = -5
EV_ADD, EV_ONESHOT, EV_ERROR, EV_EOF = 0x0001, 0x0010, 0x4000, 0x8000
NOTE_EXIT = 0x80000000
KEVENT_SIZE = 32

# The exit lag, from xnu's exit_with_reason and proc_exit: a killed process
# is through proc_prepareexit PREPARE_US after the signal, reaches its
# NOTE_EXIT at EXIT_US when small, later by TERMINATE_US_PER_GIB for each GiB
# that task_terminate_internal frees first, and is a zombie ZOMBIE_LAG_US
# after that. The times are the model's, not measured on a Mac: PREPARE_US
# outlasts the relauncher's two calls from the kill to its watch, so that a
# case has the exit begin first only by saying so; TERMINATE_US_PER_GIB is
# the figure the program's bound on the wait is made for.
PREPARE_US = 20
EXIT_US = 300
TERMINATE_US_PER_GIB = 80_000
ZOMBIE_LAG_US = 20
CALL_NS = 1000  # what each call costs the virtual clock
LAUNCHD_REAP_US = 50  # launchd reaps as soon as the exit is reported

# <fcntl.h>
F_GETFL, F_SETFL, O_NONBLOCK = 3, 4, 0x4
WNOHANG = 1

# <sys/sysctl.h>, <sys/proc.h>: struct kinfo_proc, 648 bytes on both architectures
CTL_KERN, KERN_PROC, KERN_PROC_ALL, KERN_PROC_PID, KERN_PROC_PGRP, KERN_PROC_LCID = 1, 14, 0, 1, 2, 7
CTL_MAXNAME = 12
KINFO_SIZE = 648
P_STARTTIME, P_FLAG, P_STAT, P_PID, P_COMM, E_PPID, E_PGID = 0, 32, 36, 40, 243, 560, 564
SRUN, SZOMB = 2, 5
P_TRANSLATED = 0x20000  # <sys/proc.h>: running under Rosetta

# <mach/machine.h>; <spawn.h> keeps NBINPREFS preferences
CPU_TYPES = {"x86_64": 0x01000007, "arm64": 0x0100000C}
CPU_TYPE_ANY, CPU_SUBTYPE_ANY, NBINPREFS = -1, -1, 4
CPU_SUBTYPE_MASK = 0xFF000000  # the feature bits, left out of a match
# A slice of the application's file: (cputype, cpusubtype).
SLICES = {"x86_64": (CPU_TYPES["x86_64"], 3), "arm64": (CPU_TYPES["arm64"], 0),  # the _ALL subtypes
          "arm64e": (CPU_TYPES["arm64"], 2 | 0x80000000)}  # pointer authentication, its ABI bit
SLOP = 5  # KERN_PROCSLOP: entries of slack in a size probe's answer

EPOCH = 1_700_000_000  # the virtual clock's start, seconds
# A victim started in the clock's first second, 200 ms before the relauncher:
# a process that takes its id later in that second differs in tv_usec alone.
VICTIM_START = EPOCH * 1_000_000 + 50_000


def s32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def s64(value):
    value &= 0xFFFFFFFFFFFFFFFF
    return value - (1 << 64) if value & (1 << 63) else value


def bit(sig):
    return 1 << (sig - 1)


class Proc:
    """One entry of the kernel's table. Once killed it is through
    proc_prepareexit after prepare_us, dies for exit_us and
    TERMINATE_US_PER_GIB for each GiB of memory_gib (exit_us None: it never
    ends, as in an uninterruptible wait), is a zombie ZOMBIE_LAG_US later,
    and its parent reaps it reap_us after that (None: never, as for a child
    of ours, which only our waitpid reaps; 0 as well for one whose parent
    ignores SIGCHLD)."""

    def __init__(self, pid, start_us, ppid=1, comm="app", exit_us=EXIT_US, reap_us=LAUNCHD_REAP_US, stat=SRUN,
                 eperm=False, ends_after=None, pgid=None, translated=False, prepare_us=PREPARE_US, memory_gib=0):
        self.pid, self.start_us, self.ppid, self.comm = pid, start_us, ppid, comm
        self.pgid = pid if pgid is None else pgid
        self.exit_us, self.reap_us, self.stat, self.eperm = exit_us, reap_us, stat, eperm
        self.prepare_us, self.memory_gib = prepare_us, memory_gib
        self.ends_after = ends_after  # polls before it ends by itself
        self.killed = False
        self.killed_ns = None
        self.translated = translated  # an x86-64 program on Apple silicon

    def prepared_ns(self):
        """When proc_prepareexit has put it on the zombie list, or None."""
        if self.killed_ns is None or self.exit_us is None:
            return None
        return self.killed_ns + self.prepare_us * 1000

    def exit_ns(self):
        """When it reports NOTE_EXIT, or None."""
        if self.killed_ns is None or self.exit_us is None:
            return None
        return self.killed_ns + (self.exit_us + self.memory_gib * TERMINATE_US_PER_GIB) * 1000

    def findable(self, now_ns):
        """Whether proc_find still answers it: kern_exit.c, proc_prepareexit()
        sets P_REF_DEAD as it moves the process to zombproc."""
        prepared = self.prepared_ns()
        return self.stat != SZOMB and (prepared is None or now_ns < prepared)

    def zombie_ns(self):
        ended = self.exit_ns()
        return None if ended is None else ended + ZOMBIE_LAG_US * 1000

    def reaped_ns(self):
        """When its parent reaps it, or None."""
        zombie = self.zombie_ns()
        if zombie is None or self.reap_us is None:
            return None
        return zombie + self.reap_us * 1000

    def entry(self):
        e = bytearray(KINFO_SIZE)
        struct.pack_into("<qi", e, P_STARTTIME, self.start_us // 1_000_000, self.start_us % 1_000_000)
        struct.pack_into("<i", e, P_FLAG, 0x4 | (P_TRANSLATED if self.translated else 0))  # P_EXEC
        e[P_STAT] = self.stat
        struct.pack_into("<i", e, P_PID, self.pid)
        comm = self.comm.encode()[:16]
        e[P_COMM:P_COMM + len(comm)] = comm
        struct.pack_into("<ii", e, E_PPID, self.ppid, self.pgid)
        return bytes(e)


class Fail:
    """Makes call `name` fail with errno: its nth call (from 1), every call
    from the nth on (onward), or every call (nth None)."""

    def __init__(self, name, errno, nth=None, onward=False):
        self.name, self.errno, self.nth, self.onward = name, errno, nth, onward

    def hits(self, count):
        if self.nth is None:
            return True
        return count >= self.nth if self.onward else count == self.nth


class World:
    """What one run meets. Everything has a plain default: a table of a few
    processes, an open blocking output, no signal ignored or blocked."""

    def __init__(self, **knobs):
        self.own_pid = 600
        self.parent = 1
        self.procs = []  # besides kernel_task (0), launchd (1) and the relauncher itself
        self.filler = 0  # further unrelated processes
        self.grow = []  # processes that appear just before each read with a buffer
        self.grow_forever = 0  # ... and before every read after those: this many and half the table again
        self.ignored = set()
        self.blocked = 0
        self.nonblocking = False
        self.stdin_closed = False  # started with descriptor 0 closed
        # Per write to fd 1: s short, i EINTR, a full (EAGAIN when non-blocking), p reader gone, w write.
        self.write_faults = ""
        self.reader_gone = False
        self.interrupt_pauses = False
        self.interrupt_waits = False  # every kevent that may wait is interrupted after 1 ms at most
        self.spawn_errno = 0
        self.lookup_errno = 0  # KERN_PROC_PID answers this
        self.failing_lookup = 0  # ... at its nth call only; 0: at every call
        self.lookups_fail_onward = False  # ... at the nth and every later one
        self.poll_errno = 0
        self.failing_poll = 0  # the nth poll fails with poll_errno
        self.probe_errno = 0
        self.failing_probe = 0  # the nth size probe of the whole table fails with probe_errno
        self.replace_at_pause = None  # (nth pause, Proc): the victim ends and another takes its id
        self.leave_at_pause = None  # (nth pause, pid): that process ends by itself, and is reaped
        self.reuse_at_reap = None  # a Proc that takes the id of a killed process once it is reaped
        self.leaving = (0, 0)  # (count, polls): processes listed by the first polls, then gone
        self.fail = []
        self.alloc_fails_after_kill = False
        # The runner's own checks: calls the model pretends not to know, and
        # an environ that points at unmapped memory.
        self.unmodelled = set()
        self.environ = None
        # The Mac: "arm64" (Apple silicon, where an x86_64 slice runs under
        # Rosetta) or "x86_64" (Intel); None: the slice's own.
        self.host = None
        self.app_slices = ("x86_64", "arm64")  # the application's file, by names of SLICES
        # The file system as far as a path's resolution sees it: the
        # executable's path as started, the working directory, the symbolic
        # links (path: target) and the paths that do not exist.
        self.executable_path = "/Applications/Example.app/Contents/MacOS/relauncher"
        self.cwd = "/"
        self.links = {}
        self.missing = set()
        self.child_status = 0  # the wait status of what we started
        for key, value in knobs.items():
            if not hasattr(self, key):
                raise TypeError(f"no knob {key}")
            setattr(self, key, value)


# Each call: how many integer arguments, where the variadic ones start, and
# how it fails: "errno" (-1, errno set), "rc" (the errno returned), "null"
# (NULL, errno set) or None (it cannot fail).
CALLS = {}


def models(nargs, fails="errno", variadic=None):
    def register(func):
        CALLS[func.__name__.rstrip("_")] = (func, nargs, variadic, fails)
        return func
    return register


class Darwin:
    DATA = ("environ", "__stack_chk_guard")

    def __init__(self, world):
        self.w = world
        self.events = []
        self.out = bytearray()
        self.err = bytearray()
        self.spawns = []
        self.counts = {}
        self.clock_ns = EPOCH * 1_000_000_000 + 250_000_000  # not on a whole second: see VICTIM_START
        self.table = {0: Proc(0, EPOCH * 1_000_000 - 10**11, ppid=0, comm="kernel_task"),
                      1: Proc(1, EPOCH * 1_000_000 - 10**11 + 1, ppid=0, comm="launchd"),
                      world.own_pid: Proc(world.own_pid, self.clock_ns // 1000 - 1000, ppid=world.parent,
                                          comm="relauncher")}
        for k in range(world.filler):
            self.table[1000 + k] = Proc(1000 + k, EPOCH * 1_000_000 - 10**9 + k, comm="filler")
        count, polls = world.leaving
        for k in range(count):
            self.table[900_000 + k] = Proc(900_000 + k, EPOCH * 1_000_000 - 10**9 + k, comm="leaving",
                                           ends_after=polls)
        for p in world.procs:
            self.table[p.pid] = p
        self.disposition = {s: (SIG_IGN if s in world.ignored else SIG_DFL) for s in range(1, NSIG)}
        self.mask = world.blocked
        self.pending = 0
        self.fds = {0: 0, 1: 1 | (O_NONBLOCK if world.nonblocking else 0), 2: 1}
        if world.stdin_closed:
            del self.fds[0]
        self.writes = 0
        self.reads = 0
        self.polls = 0
        self.lookups = 0
        self.probes = 0
        self.foreign_waits = []  # waitpid for an existing process that is not our child
        self.pauses = 0
        self.killed = False
        self.attrs = {}
        self.children = set()  # what posix_spawn started and nothing has reaped
        self.exit_handlers = []  # (function, argument), in the order registered
        self.blocks = {}
        self.heap_next = None
        self.kqueues = {}  # fd: {pid: fflags} of the processes it watches
        self.interrupted_waits = 0  # kevents interrupted in a row with no time left
        self.watch_pending = False
        self.kill_ns = self.first_poll_ns = None  # the first SIGKILL, and the first poll after it
        self.start_ns = None  # the start
        self.m = None

    # Set-up by the machine

    def attach(self, machine):
        self.m = machine
        self.heap_next = machine.heap[0]
        self.errno_at = machine.static(b"\0" * 4)
        self.environ_at = machine.static(b"\0" * 8)
        self.guard_at = machine.static(struct.pack("<Q", 0x5A5A00FF12345678))
        self.texts = {}
        self.host = self.w.host or machine.arch
        self.translated = self.host == "arm64" and machine.arch == "x86_64"
        self.table[self.w.own_pid].translated = self.translated

    def start(self, envp_at):
        self.m.put_u64(self.environ_at, envp_at if self.w.environ is None else self.w.environ)

    def is_data(self, name):
        return name in self.DATA

    def data_address(self, name):
        return {"environ": self.environ_at, "__stack_chk_guard": self.guard_at}[name]

    def set_errno(self, code):
        self.m.put_u32(self.errno_at, code)

    def call(self, name):
        if name not in CALLS or name in self.w.unmodelled:
            raise RunFailed(f"call to {name}, which the model does not know")
        func, nargs, variadic, fails = CALLS[name]
        self.clock_ns += CALL_NS
        self._settle()
        count = self.counts[name] = self.counts.get(name, 0) + 1
        for f in self.w.fail:
            if f.name == name and f.hits(count):
                if fails is None:
                    raise RunFailed(f"the case makes {name} fail, which cannot fail")
                self.events.append(f"{name} failed {f.errno}")
                if fails == "rc":
                    return f.errno
                self.set_errno(f.errno)
                return 0 if fails == "null" else -1
        return func(self, *self.m.args(nargs, variadic))

    def errno_fail(self, code):
        self.set_errno(code)
        return -1

    # The process table

    def _after_poll(self):
        self.polls += 1
        for p in list(self.table.values()):
            if not p.killed and p.ends_after is not None:
                p.ends_after -= 1
                if p.ends_after <= 0:
                    del self.table[p.pid]

    def _polled(self):
        self.events.append("poll")
        self.watch_pending = True  # the next wait on a kqueue with a time is a pause's
        if self.kill_ns is not None and self.first_poll_ns is None:
            self.first_poll_ns = self.clock_ns

    def _settle(self):
        """The killed processes' exits, as far as the clock has come."""
        for p in list(self.table.values()):
            zombie = p.zombie_ns()
            if zombie is not None and zombie <= self.clock_ns:
                p.stat = SZOMB
            reaped = p.reaped_ns()
            if reaped is not None and reaped <= self.clock_ns:
                del self.table[p.pid]
                newcomer = self.w.reuse_at_reap
                if newcomer is not None and newcomer.pid == p.pid:
                    newcomer.start_us = self.clock_ns // 1000
                    self.table[p.pid], self.w.reuse_at_reap = newcomer, None

    def _grow(self):
        k = self.reads
        if k < len(self.w.grow):
            extra = self.w.grow[k]
        else:
            extra = self.w.grow_forever and self.w.grow_forever + len(self.table) // 2
        base = 20000 + 10000 * k
        for j in range(extra):
            self.table[base + j] = Proc(base + j, self.clock_ns // 1000, comm="new")

    @models(6)
    def sysctl(self, name, namelen, oldp, oldlenp, newp, newlen):
        # kern_newsysctl.c, sysctl(): the name's length is checked first, the
        # old length read (none without oldlenp) and written back after
        # success and after ENOMEM alone.
        namelen = s32(namelen)
        if not 2 <= namelen <= CTL_MAXNAME:
            return self.errno_fail(EINVAL)
        mib = [s32(self.m.u32(name + 4 * k)) for k in range(namelen)]
        if mib[:2] != [CTL_KERN, KERN_PROC]:
            raise RunFailed(f"sysctl {mib}: not modelled")
        if newp != 0:
            raise RunFailed("sysctl: a write to kern.proc")
        oldlen = self.m.u64(oldlenp) if oldlenp else 0
        error, oldlen = self._kern_proc(mib[2:], oldp, oldlen)
        if error and error != ENOMEM:
            return self.errno_fail(error)
        if oldlenp:
            self.m.put_u64(oldlenp, oldlen)
        return self.errno_fail(error) if error else 0

    def _kern_proc(self, rest, oldp, oldlen):
        """kern.proc's nodes: (errno, the length to write back)."""
        if not rest:
            return ENOENT, 0  # kern_newsysctl.c, sysctl_root(): kern.proc is a node without a handler
        cmd, args = rest[0], rest[1:]
        if cmd not in (KERN_PROC_ALL, KERN_PROC_PID):
            if KERN_PROC_PGRP <= cmd <= KERN_PROC_LCID:
                raise RunFailed(f"sysctl kern.proc {cmd}: not modelled")
            return ENOENT, 0  # no such node
        # kern_sysctl.c, sysctl_prochandle(): one argument, or none for the
        # whole table (whose argument is then ignored).
        if len(args) != 1 and not (not args and cmd == KERN_PROC_ALL):
            return EINVAL, 0
        if cmd == KERN_PROC_PID:
            self.events.append(f"lookup {args[0]}")
            self.lookups += 1
            nth = self.w.failing_lookup
            if self.w.lookup_errno and (nth in (0, self.lookups) or self.w.lookups_fail_onward and self.lookups > nth):
                return self.w.lookup_errno, 0
            procs = [p for p in self.table.values() if p.pid == args[0]]
            return self._copy_procs(procs, oldp, oldlen)
        if oldp == 0:
            self.events.append("probe")
            self.probes += 1
            if self.w.failing_probe == self.probes:
                return self.w.probe_errno or EPERM, 0
            return self._copy_procs(list(self.table.values()), 0, 0)
        self._grow()
        self.reads += 1
        if self.w.failing_poll and self.polls + 1 == self.w.failing_poll:
            self._polled()
            self.polls += 1
            return self.w.poll_errno or EPERM, oldlen
        # Newest first, as xnu walks allproc, and then zombproc.
        procs = sorted(self.table.values(), key=lambda p: (not p.findable(self.clock_ns), -p.pid))
        error, copied = self._copy_procs(procs, oldp, oldlen)
        if error:
            self.events.append("read ENOMEM")
        else:
            self._polled()
            self._after_poll()
        return error, copied

    def _copy_procs(self, procs, oldp, oldlen):
        """kern_sysctl.c, sysdoproc_callback() and sysctl_prochandle(): whole
        entries while they fit; ENOMEM with what was copied when not all
        did. A size probe answers every entry and KERN_PROCSLOP more."""
        if oldp == 0:
            return 0, (len(procs) + SLOP) * KINFO_SIZE
        room = oldlen // KINFO_SIZE
        copied = procs[:room]
        self.m.write(oldp, b"".join(p.entry() for p in copied))
        return (ENOMEM if len(copied) < len(procs) else 0), len(copied) * KINFO_SIZE

    @models(2)
    def kill(self, pid, sig):
        # kern_sig.c, kill(): the signal's range, then the process; one that
        # proc_find misses but pzfind finds on the zombie list answers 0
        # before any permission is asked (POSIX), then cansignal().
        pid, sig = s32(pid), s32(sig)
        self.events.append(f"signal {pid} {sig}")
        if sig == SIGKILL and self.kill_ns is None:
            self.kill_ns = self.clock_ns  # sent, whatever the answer
        if not 0 <= sig < NSIG:
            return self.errno_fail(EINVAL)
        if pid <= 0:
            raise RunFailed(f"kill({pid}, {sig}): a process group or every process")
        proc = self.table.get(pid)
        if proc is None:
            return self.errno_fail(ESRCH)
        if not proc.findable(self.clock_ns):
            return 0
        if not self._cansignal(proc, sig):
            return self.errno_fail(EPERM)
        if pid == self.w.own_pid and sig:
            self.deliver(sig)
            return 0
        if sig == SIGKILL:
            self.killed = True
            if not proc.killed and proc.stat != SZOMB:
                proc.killed, proc.killed_ns = True, self.clock_ns  # it dies from now on
        return 0

    def _cansignal(self, proc, sig):
        """kern_sig.c, cansignal_nomac(): ourselves always; launchd never
        SIGKILL, even from root; then root, or the same user."""
        if proc.pid == self.w.own_pid:
            return True
        if sig == SIGKILL and proc.pid == 1:
            return False
        return not proc.eperm

    @models(0)
    def getpid(self):
        return self.w.own_pid

    @models(0)
    def getppid(self):
        return self.w.parent

    @models(3)
    def waitpid(self, pid, status, options):
        pid, options = s32(pid), s32(options)
        self.events.append(f"waitpid {pid}")
        if pid in self.children:
            # A started child outside the table: it has ended as the world says.
            self.children.discard(pid)
            if status:
                self.m.put_u32(status, self.w.child_status)
            return pid
        proc = self.table.get(pid)
        if proc is not None and proc.ppid != self.w.own_pid:
            self.foreign_waits.append(pid)
        if pid <= 0 or proc is None or proc.ppid != self.w.own_pid:
            return self.errno_fail(ECHILD)
        if proc.stat == SZOMB:
            del self.table[pid]
            self.events.append(f"reap {pid}")
            if status:
                self.m.put_u32(status, SIGKILL)
            return pid
        if options & WNOHANG:
            return 0
        raise RunFailed(f"waitpid({pid}) would block for ever")

    # Time

    @models(2)
    def nanosleep(self, req, rem):
        sec, nsec = s64(self.m.u64(req)), s64(self.m.u64(req + 8))
        if sec < 0 or not 0 <= nsec < 1_000_000_000:
            return self.errno_fail(EINVAL)
        # A sleep to a deadline asks for what is left of it, a few
        # microseconds short of the whole: shown to the millisecond.
        shown = (sec * 1_000_000_000 + nsec + 500_000) // 1_000_000 * 1_000_000
        self.events.append(f"pause {shown // 1_000_000_000}.{shown % 1_000_000_000:09d}")
        self.pauses += 1
        if self.w.replace_at_pause and self.w.replace_at_pause[0] == self.pauses:
            newcomer = self.w.replace_at_pause[1]
            self.table[newcomer.pid] = newcomer
        if self.w.leave_at_pause and self.w.leave_at_pause[0] == self.pauses:
            self.table.pop(self.w.leave_at_pause[1], None)
        asked = sec * 1_000_000_000 + nsec
        if self.w.interrupt_pauses and asked > 500_000_000:
            left = asked // 2
            self.clock_ns += asked - left
            if rem:
                self.m.put_u64(rem, left // 1_000_000_000)
                self.m.put_u64(rem + 8, left % 1_000_000_000)
            woken = (left + 500_000) // 1_000_000 * 1_000_000
            self.events.append(f"woken {woken // 1_000_000_000}.{woken % 1_000_000_000:09d}")
            return self.errno_fail(EINTR)
        self.clock_ns += asked
        return 0

    @models(2)
    def clock_gettime(self, clock, tp):
        if s32(clock) != CLOCK_MONOTONIC:
            raise RunFailed(f"clock_gettime({s32(clock)}): only CLOCK_MONOTONIC is modelled")
        self.m.put_u64(tp, self.clock_ns // 1_000_000_000)
        self.m.put_u64(tp + 8, self.clock_ns % 1_000_000_000)
        return 0

    # kqueue, for EVFILT_PROC with NOTE_EXIT alone (kern_event.c)

    @models(0)
    def kqueue(self):
        # kern_descrip.c, falloc_withinit(): fdalloc() from 0, the lowest free.
        fd = next(k for k in range(1024) if k not in self.fds)
        self.fds[fd] = 0
        self.kqueues[fd] = {}
        self.events.append(f"kqueue {fd}")
        return fd

    def _kevent_out(self, at, pid, flags, fflags, data):
        self.m.write(at, struct.pack("<QhHIqQ", pid, EVFILT_PROC, flags, fflags, data, 0))

    @models(6)
    def kevent(self, kq, changes, nchanges, events, nevents, timeout):
        kq, nchanges, nevents = s32(kq), s32(nchanges), s32(nevents)
        if kq not in self.kqueues:
            return self.errno_fail(EBADF)
        watches = self.kqueues[kq]
        if timeout and self.watch_pending:
            # A pause between polls spent watching the process: its first
            # call asks for the pause's deadline, which gives its length.
            self.watch_pending = False
            sec, nsec = s64(self.m.u64(timeout)), s64(self.m.u64(timeout + 8))
            self.events.append(f"pause {sec}.{nsec:09d}")
        out = 0
        for k in range(nchanges):
            ident, filt, flags, fflags, _, _ = struct.unpack("<QhHIqQ", self.m.read(changes + KEVENT_SIZE * k,
                                                                                  KEVENT_SIZE))
            if filt != EVFILT_PROC or flags & ~(EV_ADD | EV_ONESHOT) or not flags & EV_ADD or fflags != NOTE_EXIT:
                raise RunFailed(f"kevent change filter {filt} flags {flags:#x} fflags {fflags:#x}: not modelled")
            pid = s32(ident)
            proc = self.table.get(pid)
            # kern_event.c, filt_procattach(): ESRCH where proc_find fails, from
            # proc_prepareexit on, though the table still lists the process.
            if proc is None or not proc.findable(self.clock_ns):
                self.events.append(f"watch {pid} ESRCH")
                if out >= nevents:
                    return self.errno_fail(ESRCH)
                self._kevent_out(events + KEVENT_SIZE * out, pid, EV_ERROR, 0, ESRCH)
                out += 1
                continue
            self.events.append(f"watch {pid}")
            watches[pid] = fflags
        if out or nevents == 0:
            return out  # errors are reported at once; no room for events, no wait
        if timeout:
            sec, nsec = s64(self.m.u64(timeout)), s64(self.m.u64(timeout + 8))
            if sec < 0 or not 0 <= nsec < 1_000_000_000:
                return self.errno_fail(EINVAL)
            until = self.clock_ns + sec * 1_000_000_000 + nsec
        else:
            until = None
        if self.w.interrupt_waits:
            # A signal ends the wait early (kern_event.c kqueue_scan: EINTR).
            # A caller that retries without looking at the time left would
            # spin here for ever once the time is up.
            waited = 1_000_000 if until is None else min(until - self.clock_ns, 1_000_000)
            self.clock_ns += waited
            self.interrupted_waits = self.interrupted_waits + 1 if waited == 0 else 0
            if self.interrupted_waits > 10_000:
                raise RunFailed("kevent interrupted with no time left, again and again: the wait does not end")
            self.events.append("wait interrupted")
            return self.errno_fail(EINTR)
        exits = [(p.exit_ns(), pid) for pid in watches if (p := self.table.get(pid)) and p.exit_ns() is not None]
        exits = [(t, pid) for t, pid in exits if until is None or t <= until]
        if not exits:
            if until is None:
                raise RunFailed("kevent would wait for ever")
            self.events.append("interval" if not watches else "watch timed out")
            self.clock_ns = until
            return 0
        at, pid = min(exits)
        self.clock_ns = max(self.clock_ns, at)
        del watches[pid]  # EV_ONESHOT, and a process exits once
        self.events.append(f"exit {pid}")
        self._kevent_out(events, pid, EV_ONESHOT | EV_EOF, NOTE_EXIT, 0)
        return 1

    # Output

    def _fault(self):
        pattern = self.w.write_faults
        if not pattern:
            return "w"
        letter = pattern[self.writes % len(pattern)]
        self.writes += 1
        return letter

    def _write(self, fd, pieces):
        if fd not in self.fds or fd == 0:
            return self.errno_fail(EBADF)
        data = b"".join(pieces)
        if fd == 2:
            self.err += data
            return len(data)
        self.events.append("write")
        fault = self._fault()
        if fault == "p":
            self.w.reader_gone = True
        if self.w.reader_gone:
            self.raise_pending(SIGPIPE)  # the kernel's SIGPIPE comes with the EPIPE
            return self.errno_fail(EPIPE)
        if fault == "i":
            return self.errno_fail(EINTR)
        if fault == "a":
            if self.fds[1] & O_NONBLOCK:
                self.events.append("full")
                return self.errno_fail(EAGAIN)
            self.events.append("blocked")  # a blocking stream waits for room: then the write goes through
        if fault == "s":
            data = data[:3]
        self.out += data
        return len(data)

    @models(3)
    def writev(self, fd, iov, count):
        count = s32(count)
        if not 0 < count <= 1024:
            return self.errno_fail(EINVAL)
        pieces = []
        for k in range(count):
            base, length = self.m.u64(iov + 16 * k), self.m.u64(iov + 16 * k + 8)
            pieces.append(self.m.read(base, length))
        return self._write(s32(fd), pieces)

    @models(3)
    def write(self, fd, buf, size):
        return self._write(s32(fd), [self.m.read(buf, size)])

    @models(5)
    def select(self, nfds, readfds, writefds, errorfds, timeout):
        nfds = s32(nfds)
        self.events.append("select")
        if readfds or errorfds or timeout:
            raise RunFailed("select: only waiting for room, for ever, is modelled")
        words = (nfds + 31) // 32
        wanted = [fd for fd in range(nfds) if self.m.u32(writefds + 4 * (fd // 32)) >> (fd % 32) & 1]
        if wanted != [1]:
            raise RunFailed(f"select for {wanted}: only standard output is modelled")
        for k in range(words):
            self.m.put_u32(writefds + 4 * k, 0)
        self.m.put_u32(writefds, 1 << 1)  # room now
        return 1

    @models(3, fails=None)
    def __darwin_check_fd_set_overflow(self, fd, fdset, unlimited):
        return 1 if 0 <= s32(fd) < 1024 else 0

    @models(3, variadic=2)
    def fcntl(self, fd, cmd, arg):
        fd, cmd = s32(fd), s32(cmd)
        if fd not in self.fds:
            return self.errno_fail(EBADF)
        if cmd == F_GETFL:
            return self.fds[fd]
        if cmd == F_SETFL:
            self.fds[fd] = (self.fds[fd] & 3) | (s32(arg) & O_NONBLOCK)
            self.events.append(f"fcntl {fd} F_SETFL {s32(arg):#x}")
            return 0
        raise RunFailed(f"fcntl command {cmd}: not modelled")

    @models(1)
    def close(self, fd):
        fd = s32(fd)
        if fd not in self.fds:
            return self.errno_fail(EBADF)
        del self.fds[fd]
        self.kqueues.pop(fd, None)
        self.events.append(f"close {fd}")
        return 0

    # Signals

    def deliver(self, sig):
        """The signal's effect now, or pending while blocked."""
        if sig == SIGKILL or sig == SIGSTOP:
            if sig == SIGKILL:
                raise Ended(signal=sig)
            raise RunFailed("stopped by SIGSTOP")
        if self.mask & bit(sig):
            self.pending |= bit(sig)
            return
        action = self.disposition[sig]
        if action == SIG_IGN or (action == SIG_DFL and sig in DEFAULT_IGNORED):
            return
        if action != SIG_DFL:
            raise RunFailed(f"signal {sig} to a handler: not modelled")
        if sig in DEFAULT_STOPS:
            raise RunFailed(f"stopped by signal {sig}")
        raise Ended(signal=sig)

    def raise_pending(self, sig):
        if self.disposition[sig] == SIG_IGN:
            return  # an ignored signal is discarded, even when blocked
        self.deliver(sig)

    @models(3)
    def sigaction(self, sig, act, oact):
        # kern_sig.c, sigaction(): SIGKILL and SIGSTOP are refused even for a
        # query, before anything is read or written.
        sig = s32(sig)
        if not 0 < sig < NSIG or sig in (SIGKILL, SIGSTOP):
            return self.errno_fail(EINVAL)
        if oact:
            self.m.write(oact, struct.pack("<QIi", self.disposition[sig], 0, 0))
        if act:
            handler = self.m.u64(act)
            if handler not in (SIG_DFL, SIG_IGN):
                raise RunFailed(f"sigaction({sig}): a handler, not modelled")
            self.disposition[sig] = handler
            if handler == SIG_IGN:
                self.pending &= ~bit(sig)
        return 0

    @models(3)
    def sigprocmask(self, how, sset, oset):
        # kern_sig.c, sigprocmask(): without a new set `how` is not looked
        # at; the old mask is written only on success.
        how = s32(how)
        old = self.mask
        if sset:
            value = self.m.u32(sset)
            if how == SIG_BLOCK:
                self.mask |= value
            elif how == SIG_UNBLOCK:
                self.mask &= ~value
            elif how == SIG_SETMASK:
                self.mask = value
            else:
                return self.errno_fail(EINVAL)
        if oset:
            self.m.put_u32(oset, old)
        if sset:
            self.mask &= ~(bit(SIGKILL) | bit(SIGSTOP))
            for sig in range(1, NSIG):
                if self.pending & bit(sig) and not self.mask & bit(sig):
                    self.pending &= ~bit(sig)
                    self.deliver(sig)
        return 0

    @models(1)
    def raise_(self, sig):
        sig = s32(sig)
        if not 0 < sig < NSIG:
            return self.errno_fail(EINVAL)
        self.events.append(f"raise {sig}")
        self.deliver(sig)
        return 0

    # The start

    def _attr(self, attr):
        """The attributes behind a posix_spawnattr_t; None where it holds
        NULL, as a destroyed one does (posix_spawn.c: EINVAL for a setter)."""
        handle = self.m.u64(attr)
        if handle == 0:
            return None
        found = self.attrs.get(handle)
        if found is None:
            raise RunFailed(f"a posix_spawnattr_t that was not made ({handle:#x})")
        return found

    @models(1, fails="rc")
    def posix_spawnattr_init(self, attr):
        handle = self.m.static(b"\0" * 8)
        self.attrs[handle] = {"flags": 0, "mask": 0, "sigdefault": 0}
        self.m.put_u64(attr, handle)
        return 0

    @models(1, fails="rc")
    def posix_spawnattr_destroy(self, attr):
        found = self._attr(attr)
        if found is None:
            return EINVAL
        found["destroyed"] = True
        self.m.put_u64(attr, 0)
        return 0

    @models(2, fails="rc")
    def posix_spawnattr_setflags(self, attr, flags):
        # posix_spawn.c, posix_spawnattr_setflags(): any short is stored;
        # the start acts on the bits it knows.
        found = self._attr(attr)
        if found is None:
            return EINVAL
        found["flags"] = flags & 0xFFFF
        return 0

    @models(2, fails="rc")
    def posix_spawnattr_setsigmask(self, attr, sset):
        found = self._attr(attr)
        if found is None:
            return EINVAL
        found["mask"] = self.m.u32(sset)
        return 0

    @models(2, fails="rc")
    def posix_spawnattr_setsigdefault(self, attr, sset):
        found = self._attr(attr)
        if found is None:
            return EINVAL
        found["sigdefault"] = self.m.u32(sset)
        return 0

    def _vector(self, at):
        items = []
        while True:
            p = self.m.u64(at + 8 * len(items))
            if p == 0:
                return items
            items.append(self.m.cstr(p))

    @models(6, fails="rc")
    def posix_spawn(self, pid, path, actions, attr, argv, envp):
        # posix_spawn.c, posix_spawn(): a posix_spawnattr_t that holds NULL is no attributes at all.
        attrs = self._attr(attr) if attr else None
        record = {
            "path": self.m.cstr(path),
            "argv": self._vector(argv),
            "env": self._vector(envp),
            "actions": actions,
            "attr": None if attrs is None else dict(attrs),
            "stdio": {fd: flags for fd, flags in self.fds.items()},
        }
        self.spawns.append(record)
        self.start_ns = self.clock_ns
        self.events.append("start " + record["path"].decode(errors="replace"))
        if self.w.spawn_errno:
            return self.w.spawn_errno
        record["arch"], error = self._slice_to_run((attrs or {}).get("prefs", []))
        if error:
            return error
        if pid:
            self.m.put_u32(pid, 4800)
        self.children.add(4800)
        return 0

    # The architecture of the start

    @models(5)
    def sysctlbyname(self, name, oldp, oldlenp, newp, newlen):
        # kern_sysctl.c, sysctl_sysctl_translated(): under CONFIG_ROSETTA
        # alone, so an Intel Mac has no such name.
        text = self.m.cstr(name)
        if text != b"sysctl.proc_translated" or newp:
            raise RunFailed(f"sysctlbyname {text!r}: not modelled")
        self.events.append("translated?")
        if self.host != "arm64":
            return self.errno_fail(ENOENT)
        if oldp:
            if not oldlenp or self.m.u64(oldlenp) < 4:
                return self.errno_fail(ENOMEM)
            self.m.put_u32(oldp, 1 if self.translated else 0)
        if oldlenp:
            self.m.put_u64(oldlenp, 4)
        return 0

    def _set_prefs(self, attr, count, pref, subpref, ocount):
        """posix_spawn.c, posix_spawnattr_setarchpref_np() and _setbinpref_np():
        up to NBINPREFS copied, the rest cleared; how many, in ocount."""
        found = self._attr(attr)
        if found is None or pref == 0:
            return EINVAL
        n = min(count, NBINPREFS)
        types = [s32(self.m.u32(pref + 4 * k)) for k in range(n)]
        subtypes = [s32(self.m.u32(subpref + 4 * k)) if subpref else CPU_SUBTYPE_ANY for k in range(n)]
        found["prefs"] = list(zip(types, subtypes))
        if ocount:
            self.m.put_u64(ocount, n)
        return 0

    @models(5, fails="rc")
    def posix_spawnattr_setarchpref_np(self, attr, count, pref, subpref, ocount):
        if subpref == 0:
            return EINVAL
        return self._set_prefs(attr, count, pref, subpref, ocount)

    @models(4, fails="rc")
    def posix_spawnattr_setbinpref_np(self, attr, count, pref, ocount):
        return self._set_prefs(attr, count, pref, 0, ocount)

    def _slice_to_run(self, prefs):
        """Which slice of the application the start runs, and the errno of
        a start that fails: kern_exec.c, exec_fat_imgact() (or
        exec_mach_imgact() for a thin file): each preference in turn, 0
        ending the list (EBADARCH), CPU_TYPE_ANY handing over to the
        kernel's own grading; none that fits is EBADEXEC (EBADARCH thin).
        Without a first preference the kernel grades at once."""
        slices = self.w.app_slices
        if not prefs or prefs[0][0] == 0:
            return self._graded_slice(slices)
        for cpu, subtype in prefs + [(0, 0)] * (NBINPREFS - len(prefs)):
            if cpu == 0:
                return None, EBADARCH
            if cpu == CPU_TYPE_ANY:
                break
            for name in slices:
                if self._binary_match(cpu, subtype, *SLICES[name]):
                    return name, 0
        else:
            return None, (EBADEXEC if len(slices) > 1 else EBADARCH)
        return self._graded_slice(slices)

    @staticmethod
    def _binary_match(cpu, subtype, slice_cpu, slice_subtype):
        """kern_exec.c, binary_match() (mach_fat.c's fatfile_getarch() for a
        fat file): the type, and the subtype without its feature bits unless
        the preference says CPU_SUBTYPE_ANY."""
        if s32(slice_cpu) != cpu:
            return False
        wanted, found = subtype & ~CPU_SUBTYPE_MASK, slice_subtype & ~CPU_SUBTYPE_MASK
        return found == wanted or wanted == CPU_SUBTYPE_ANY & ~CPU_SUBTYPE_MASK

    def _graded_slice(self, slices):
        """Without a preference: an Intel Mac runs x86_64 alone; Apple
        silicon prefers arm64, and runs x86_64 under Rosetta. A translated
        process starts a universal file as x86_64 too: Rosetta's own doing,
        not in xnu's published sources, as the trackers of macOS projects
        report it."""
        if self.host == "x86_64":
            return ("x86_64", 0) if "x86_64" in slices else (None, EBADARCH)
        arm = [name for name in slices if SLICES[name][0] == CPU_TYPES["arm64"]]
        if len(arm) > 1:
            raise RunFailed(f"grading between {arm}: not modelled")
        order = (["x86_64"] + arm) if self.translated else (arm + ["x86_64"])
        return next((name, 0) for name in order if name in slices)

    # Memory

    def _alloc_fails(self):
        return self.w.alloc_fails_after_kill and self.killed

    def _take(self, size):
        address = (self.heap_next + 15) & ~15
        if address + max(size, 1) > sum(self.m.heap):
            return 0
        self.heap_next = address + max(size, 1)
        self.blocks[address] = size
        return address

    def _allocate(self, size):
        address = 0 if self._alloc_fails() else self._take(size)
        if address == 0:
            self.set_errno(ENOMEM)
        return address

    @models(1, fails="null")
    def malloc(self, size):
        return self._allocate(size)

    @models(2, fails="null")
    def realloc(self, ptr, size):
        if ptr and ptr not in self.blocks:
            raise RunFailed(f"realloc of {ptr:#x}, which malloc did not give")
        address = self._allocate(size)
        if address == 0:
            return 0
        if ptr:
            self.m.write(address, self.m.read(ptr, min(size, self.blocks.pop(ptr))))
        return address

    @models(1, fails=None)
    def free(self, ptr):
        if ptr == 0:
            return 0
        if ptr not in self.blocks:
            raise RunFailed(f"free of {ptr:#x}, which is not allocated (a double free?)")
        del self.blocks[ptr]
        return 0

    # The C library's own

    @models(0, fails=None)
    def __error(self):
        return self.errno_at

    @models(1, fails=None)
    def strerror(self, code):
        code = s32(code)
        if code not in self.texts:
            text = TEXTS.get(code)
            if text is None:
                raise RunFailed(f"strerror({code}): no macOS text in the model")
            self.texts[code] = self.m.static(text.encode() + b"\0")
        return self.texts[code]

    @models(1, fails=None)
    def exit(self, status):
        raise Ended(status=s32(status) & 0xFF, exiting=True)

    # Libc's atexit.c: both register with the list that exit() runs from
    # its end (__cxa_finalize); atexit's functions take no argument.
    @models(1, fails=None)
    def atexit(self, func):
        self.exit_handlers.append((func, 0))
        return 0

    @models(3, fails=None)
    def __cxa_atexit(self, func, arg, dso):
        self.exit_handlers.append((func, arg))
        return 0

    @models(1, fails=None)
    def _exit(self, status):
        raise Ended(status=s32(status) & 0xFF)

    @models(0, fails=None)
    def abort(self):
        raise Ended(signal=SIGABRT)

    @models(0, fails=None)
    def __stack_chk_fail(self):
        raise RunFailed("the stack protector fired")

    @models(2, fails=None)
    def __bzero(self, dst, size):
        self.m.write(dst, b"\0" * size)
        return 0

    @models(2, fails=None)
    def bzero(self, dst, size):
        self.m.write(dst, b"\0" * size)
        return 0

    @models(3, fails=None)
    def memset(self, dst, byte, size):
        self.m.write(dst, bytes([byte & 0xFF]) * size)
        return dst

    @models(3, fails=None)
    def memcpy(self, dst, src, size):
        self.m.write(dst, self.m.read(src, size))
        return dst

    @models(3, fails=None)
    def memmove(self, dst, src, size):
        self.m.write(dst, self.m.read(src, size))
        return dst

    @models(3, fails=None)
    def memcmp(self, a, b, size):
        x, y = self.m.read(a, size), self.m.read(b, size)
        for p, q in zip(x, y):
            if p != q:
                return p - q
        return 0

    @models(3, fails=None)
    def memchr(self, s, byte, size):
        at = self.m.read(s, size).find(bytes([byte & 0xFF]))
        return 0 if at < 0 else s + at

    @models(1, fails=None)
    def strlen(self, s):
        return len(self.m.cstr(s))

    @models(2, fails=None)
    def strnlen(self, s, limit):
        data = self.m.read(s, limit) if limit < 4096 else self.m.cstr(s)
        end = data.find(b"\0")
        return min(limit, len(data) if end < 0 else end)

    @models(2, fails=None)
    def strchr(self, s, byte):
        return self._find_byte(s, byte, bytes.find)

    @models(2, fails=None)
    def strrchr(self, s, byte):
        return self._find_byte(s, byte, bytes.rfind)

    def _find_byte(self, s, byte, find):
        # The terminating NUL is part of the string for either search.
        text = self.m.cstr(s)
        byte &= 0xFF
        if byte == 0:
            return s + len(text)
        at = find(text, bytes([byte]))
        return 0 if at < 0 else s + at

    # The executable's own path and its resolution

    @models(2, fails=None)
    def _NSGetExecutablePath(self, buf, bufsize):
        # dyld's dyld_process_info / _NSGetExecutablePath(): the path as
        # started, unresolved; -1 with the size needed when it does not fit.
        path = self.w.executable_path.encode() + b"\0"
        if self.m.u32(bufsize) < len(path):
            self.m.put_u32(bufsize, len(path))
            return 0xFFFFFFFF
        self.m.write(buf, path)
        return 0

    @models(2, fails="null")
    def realpath(self, path, resolved):
        # Libc's realpath(3) (the DARWIN_EXTSN variant): relative to the
        # working directory, every link followed, into a PATH_MAX buffer.
        if not resolved:
            raise RunFailed("realpath with no buffer: not modelled")
        text = self.m.cstr(path).decode()
        if not text.startswith("/"):
            text = self.w.cwd.rstrip("/") + "/" + text
        parts, done, hops = text.split("/"), [], 0
        while parts:
            part = parts.pop(0)
            if part in ("", "."):
                continue
            if part == "..":
                done = done[:-1]
                continue
            here = "/" + "/".join(done + [part])
            if here in self.w.missing:
                self.set_errno(ENOENT)
                return 0
            target = self.w.links.get(here)
            if target is None:
                done.append(part)
                continue
            hops += 1
            if hops > 32:
                self.set_errno(ELOOP)
                return 0
            if target.startswith("/"):
                done = []
            parts = target.split("/") + parts
        out = ("/" + "/".join(done)).encode()
        if len(out) >= 1024:
            raise RunFailed("realpath of a path beyond PATH_MAX: not modelled")
        self.m.write(resolved, out + b"\0")
        return resolved

    @models(2, fails=None)
    def strcmp(self, a, b):
        return self._compare(self.m.cstr(a), self.m.cstr(b))

    @models(2, fails=None)
    def strcasecmp(self, a, b):
        # Libc's strcasecmp.c: tolower_l() of each byte in the current
        # locale, the C locale here (no setlocale): ASCII letters alone.
        return self._compare(self.m.cstr(a).lower(), self.m.cstr(b).lower())

    @staticmethod
    def _compare(x, y):
        for p, q in zip(x + b"\0", y + b"\0"):
            if p != q:
                return p - q
        return 0
