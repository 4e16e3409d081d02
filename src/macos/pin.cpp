// SPDX-License-Identifier: MIT
// macOS: no descriptor names a process, so the process is told apart from a
// later one with the same id by its start time, read from the kernel's table
// when pinned and again just before the signal. A process that ends and is
// replaced between that last look-up and the signal is not caught.

#include "pin.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/event.h>
#include <sys/sysctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pause.hpp"

namespace {

enum class Presence { absent, present, unknown };

struct Lookup {
    Presence presence;
    Sighting seen;
};

Lookup lookUp(pid_t pid) {
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
    kinfo_proc info{};
    size_t size = sizeof info;
    if (sysctl(mib, 4, &info, &size, nullptr, 0) != 0) return {Presence::unknown, {}};
    if (size == 0) return {Presence::absent, {}};  // no process has the id
    const timeval& start = info.kp_proc.p_starttime;
    return {Presence::present,
            {static_cast<std::int64_t>(start.tv_sec) * 1000000 + start.tv_usec, info.kp_eproc.e_ppid == getpid(),
             (info.kp_proc.p_flag & P_TRANSLATED) != 0}};
}

// Waits, through the kqueue, for the end of the process with the id. false:
// not within the deadline. true: it has ended, or it cannot be watched
// (ESRCH: it is ending, or has ended, already), or the kqueue cannot tell:
// the look-ups that follow decide.
bool awaitExit(int kq, pid_t pid, const Deadline& deadline) {
    struct kevent watch {};
    EV_SET(&watch, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
    for (;;) {
        int left = deadline.millisecondsLeft();
        timespec timeout{left / 1000, left % 1000 * 1000000L};
        struct kevent seen {};
        int n = kevent(kq, &watch, 1, &seen, 1, &timeout);
        if (n == 0) return false;
        if (n > 0 || errno != EINTR) return true;
        // Interrupted: again, but only while time is left, or a run of
        // interruptions would hold the wait for ever.
        if (deadline.millisecondsLeft() == 0) return false;
    }
}

// Whether the pinned process has left the table. Our own child is reaped
// here; xnu lets waitpid have it only once proc_exit has made it a zombie,
// a moment after its exit is reported.
Presence presenceAfterExit(const PinnedProcess& proc) {
    auto pid = static_cast<pid_t>(proc.pid());
    if (proc.ownChild()) {
        int status = 0;
        // ECHILD: reaped already, as an ignored SIGCHLD does.
        return waitpid(pid, &status, WNOHANG) == 0 ? Presence::present : Presence::absent;
    }
    Lookup now = lookUp(pid);
    if (now.presence == Presence::present && now.seen.startTime != proc.startTime()) return Presence::absent;
    return now.presence;
}

// Waits on the kqueue, which has nothing to report, until the deadline.
void awaitNothing(int kq, const Deadline& deadline) {
    for (long long ns = deadline.nanosecondsLeft(); ns > 0; ns = deadline.nanosecondsLeft()) {
        timespec rest{static_cast<std::time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        struct kevent none {};
        if (kevent(kq, nullptr, 0, &none, 1, &rest) < 0 && errno != EINTR) return;  // the caller sleeps the rest
    }
}

// Waits until the deadline, or until the pinned process has left the
// table, and then drops the pin: first, through a kqueue, for its exit;
// then, until it is reaped, waitpid for our own child, a look-up of the id
// with its start time for another's. The interval between two of these
// grows by 1/512 each time, to about a 512th of the time since the exit:
// a reap is seen within a few milliseconds, and a zombie that is never
// reaped costs some 3000 wake-ups over the 100 polls. Without a start time
// nothing tells the process from a later one, and nothing watches it. A
// look-up that fails leaves it to the next poll, at once after the kill,
// at the deadline in a pause (throughout).
void watchUntilGone(PinnedProcess& proc, const Deadline& deadline, bool throughout) {
    if (proc.pid() == 0 || proc.startTime() == 0) return;
    int kq = kqueue();
    if (kq < 0) return;  // no descriptor to spare: the polls alone tell
    if (awaitExit(kq, static_cast<pid_t>(proc.pid()), deadline)) {
        for (;;) {
            Presence now = presenceAfterExit(proc);
            if (now == Presence::absent) proc = PinnedProcess();
            if (now == Presence::unknown && throughout) awaitNothing(kq, deadline);
            if (now != Presence::present || deadline.millisecondsLeft() == 0) break;
            // A kqueue with nothing to report waits the whole interval, cut
            // to what is left, so that the polls start at the bound; one
            // that fails cannot wait, and the polls take over.
            int& step = proc.lookUpIntervalMicroseconds();
            long long ns = std::min<long long>(step * 1000LL, deadline.nanosecondsLeft());
            step += step / 512;
            timespec interval{static_cast<std::time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            struct kevent none {};
            if (kevent(kq, nullptr, 0, &none, 1, &interval) < 0 && errno != EINTR) break;
        }
    }
    (void)close(kq);  // nothing was written through it
}

}  // namespace

PinResult pinProcess(std::int64_t id) {
    if (!mayNameOneProcess(id)) return {};
    Lookup found = lookUp(static_cast<pid_t>(id));
    switch (found.presence) {
        case Presence::absent: return {};
        case Presence::unknown: return {PinnedProcess(id), 0};  // plain kill
        case Presence::present: return {PinnedProcess(id, found.seen), 0};
    }
    return {};
}

void killPinned(PinnedProcess& proc) {
    if (proc.pid() == 0) return;
    auto pid = static_cast<pid_t>(proc.pid());
    if (proc.startTime() != 0) {
        Lookup now = lookUp(pid);
        bool replaced = now.presence == Presence::absent ||
                        (now.presence == Presence::present && now.seen.startTime != proc.startTime());
        if (replaced) {
            proc = PinnedProcess();  // gone: nothing of ours left to reap
            return;
        }
    }
    (void)kill(pid, SIGKILL);  // ESRCH or EPERM: nothing to report
}

void awaitKillEffect(PinnedProcess& proc, int milliseconds) { watchUntilGone(proc, Deadline(milliseconds), false); }

void pauseUnlessGone(PinnedProcess& proc, std::time_t seconds) {
    const Deadline deadline(static_cast<int>(seconds) * 1000);
    const bool pinned = proc.pid() != 0;
    watchUntilGone(proc, deadline, true);
    // Pin dropped by the watch: gone, the poll that follows confirms it.
    // Otherwise nothing could watch it, or not to the end: the rest is slept.
    if ((!pinned || proc.pid() != 0) && deadline.nanosecondsLeft() > 0) deadline.sleepUntil();
}

void reapPinned(PinnedProcess& proc) {
    // Our child keeps its id until we reap it, so the id names it alone.
    if (!proc.ownChild()) return;
    int status = 0;
    // 0: not ended yet. ECHILD: reaped already, as an ignored SIGCHLD does.
    if (waitpid(static_cast<pid_t>(proc.pid()), &status, WNOHANG) != 0) proc = PinnedProcess();
}
