// SPDX-License-Identifier: MIT
// macOS: no descriptor names a process, so the process is told apart from a
// later one with the same id by its start time, read from the kernel's table
// when pinned and again just before the signal. A process that ends and is
// replaced between that last look and the signal is not caught.

#include "pin.hpp"

#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/sysctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Presence { absent, present, unknown };

struct Lookup {
    Presence presence;
    std::int64_t startTime;  // microseconds since the epoch
    bool ownChild;
};

Lookup lookUp(pid_t pid) {
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
    kinfo_proc info{};
    size_t size = sizeof info;
    if (sysctl(mib, 4, &info, &size, nullptr, 0) != 0) return {Presence::unknown, 0, false};
    if (size == 0) return {Presence::absent, 0, false};  // no process has the id
    const timeval& start = info.kp_proc.p_starttime;
    return {Presence::present, static_cast<std::int64_t>(start.tv_sec) * 1000000 + start.tv_usec,
            info.kp_eproc.e_ppid == getpid()};
}

}  // namespace

PinResult pinProcess(std::int64_t id) {
    if (id <= 0 || id > std::numeric_limits<pid_t>::max()) return {};
    Lookup seen = lookUp(static_cast<pid_t>(id));
    switch (seen.presence) {
        case Presence::absent: return {};
        case Presence::unknown: return {PinnedProcess(id, -1, 0), {}};  // plain kill
        case Presence::present: return {PinnedProcess(id, -1, seen.startTime, seen.ownChild), {}};
    }
    return {};
}

void killPinned(PinnedProcess& proc) {
    if (proc.pid() == 0) return;
    auto pid = static_cast<pid_t>(proc.pid());
    if (proc.startTime() != 0) {
        Lookup now = lookUp(pid);
        bool replaced = now.presence == Presence::absent ||
                        (now.presence == Presence::present && now.startTime != proc.startTime());
        if (replaced) {
            proc = PinnedProcess();  // gone: nothing of ours left to reap
            return;
        }
    }
    (void)kill(pid, SIGKILL);  // ESRCH or EPERM: nothing to report
}

void awaitKillEffect(PinnedProcess& /*proc*/, int /*milliseconds*/) {
    // Not yet on macOS: the polls alone tell, as before.
}

void reapPinned(PinnedProcess& proc) {
    // Our child keeps its id until we reap it, so the id names it alone.
    if (!proc.ownChild()) return;
    int status = 0;
    // 0: not ended yet. ECHILD: reaped already, as an ignored SIGCHLD does.
    if (waitpid(static_cast<pid_t>(proc.pid()), &status, WNOHANG) != 0) proc = PinnedProcess();
}
