// SPDX-License-Identifier: MIT
// Linux: a pidfd names one incarnation of an id; signalling through it
// cannot reach a process that reused the id.

#include "pin.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "pause.hpp"
#include "proclist.hpp"

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

PinnedProcess& PinnedProcess::operator=(PinnedProcess&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(pidfd_, other.pidfd_);
    std::swap(reapCheckUs_, other.reapCheckUs_);
    return *this;
}

PinnedProcess::~PinnedProcess() {
    if (pidfd_ >= 0) (void)close(pidfd_);  // nothing was written through it
}

namespace {

// Whether the table lists the id, which only a process's id is: a thread's
// is not. false also when the table cannot be read.
bool listed(pid_t id) {
    auto [table, err] = listProcesses();
    return !err.failed() && std::find(table.begin(), table.end(), id) != table.end();
}

}  // namespace

PinResult pinProcess(std::int64_t id) {
    if (!mayNameOneProcess(id)) return {};
    const auto pid = static_cast<pid_t>(id);
    int fd = pidfd_open(pid, 0);  // close-on-exec by design
    if (fd >= 0) return {PinnedProcess(id, fd), 0};
    switch (errno) {
        case ESRCH:   // ended already: nothing to signal
        case EINVAL:  // the id of a thread, not of a process (kernels before 6.9)
        case ENOENT:  // the same from 6.9 on
            // For a thread, kill would end the whole process it belongs to,
            // which the caller did not name: nothing is signalled. Thread
            // ids are not listed either, so the wait ends at once. A seccomp
            // filter may give these answers for a live process too, which
            // the table then lists: the plain kill, as for other refusals.
            if (kill(pid, 0) != 0 && errno == ESRCH) return {};
            if (listed(pid)) return {PinnedProcess(id, -1), 0};
            return {};
        case EMFILE:
        case ENFILE:
        case ENOMEM:
            // No descriptor to spare. Without a pin the kill could reach a
            // process that reused the id, and the polls, which need a
            // descriptor too, could not tell when the old process has gone:
            // the caller leaves it alone.
            return {{}, errno};
        default:
            // ENOSYS: a kernel without pidfds. EPERM, EACCES or any other
            // answer: pidfds refused here, by a seccomp filter for instance.
            // The plain kill, as before pidfds existed.
            return {PinnedProcess(id, -1), 0};
    }
}

namespace {

// A pidfd becomes readable once its process has ended. An unanswered
// `poll` call tells nothing: the process is taken as ended.
bool stillRunning(int pidfd) {
    pollfd ended{pidfd, POLLIN, 0};
    return poll(&ended, 1, 0) == 0;
}

// Waits until the pidfd reports one of events, or a hang-up, which poll(2)
// reports unasked. false: the deadline came first, or poll(2) cannot tell.
bool awaitReport(int pidfd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd watched{pidfd, events, 0};
        int rc = poll(&watched, 1, deadline.millisecondsLeft());
        if (rc > 0) return true;
        // EINVAL, ENOMEM: as if the time were up. Interruptions go on only
        // while there is time left, however many come.
        if (rc == 0 || errno != EINTR || deadline.millisecondsLeft() == 0) return false;
    }
}

// Whether the ended process has left the table: our own child, reaped
// now, or another's, which refuses the null signal once its parent has
// reaped it (a zombie accepts it). The pidfd names that one process, so a
// newcomer with the id cannot answer for it.
bool leftTable(const PinnedProcess& proc) {
    int status = 0;
    if (waitpid(static_cast<pid_t>(proc.pid()), &status, WNOHANG) > 0) return true;
    return pidfd_send_signal(proc.pidfd(), 0, nullptr, 0) != 0 && errno == ESRCH;
}

// Waits until the deadline, or until the pin shows the process gone from
// the table, and then drops the pin. First for its end; then for its reap,
// which newer kernels report as a hang-up, and older ones only through
// leftTable, asked between short waits. The waits grow by 1/512 each, to
// about a 512th of the time since the end: a reap is seen within a few
// milliseconds of it, and a zombie that is never reaped costs some 3000
// wake-ups over the 100 polls.
void watchUntilGone(PinnedProcess& proc, const Deadline& deadline) {
    const int pidfd = proc.pidfd();
    if (!awaitReport(pidfd, POLLIN, deadline)) return;  // not ended in time
    for (;;) {
        if (leftTable(proc)) break;
        if (deadline.millisecondsLeft() == 0) return;
        int& step = proc.reapCheckMicroseconds();
        const Deadline next = deadline.soonerOf((step + 999) / 1000);
        step += step / 512;
        if (awaitReport(pidfd, 0, next)) break;
    }
    proc = PinnedProcess();
}

// Whether one more descriptor can be had now: we are alone in this
// process, so a slot free now stays free for the poll.
bool descriptorToSpare(int fd) {
    int spare = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (spare < 0) return false;  // EMFILE; or EINVAL, as if there were none
    (void)close(spare);           // a duplicate, nothing written through it
    return true;
}

}  // namespace

void killPinned(PinnedProcess& proc) {
    if (proc.pid() == 0) return;
    auto pid = static_cast<pid_t>(proc.pid());
    if (proc.pidfd() < 0) {
        (void)kill(pid, SIGKILL);  // ESRCH or EPERM: nothing to report
        return;
    }
    if (pidfd_send_signal(proc.pidfd(), SIGKILL, nullptr, 0) == 0 || errno == ESRCH) return;
    // Refused by a seccomp filter, or missing where pidfd_open is not: while
    // the process has not ended, its id is still its own.
    if (stillRunning(proc.pidfd())) (void)kill(pid, SIGKILL);
}

void awaitKillEffect(PinnedProcess& proc, int milliseconds) {
    if (proc.pidfd() < 0) return;  // no pidfd: the polls alone tell
    watchUntilGone(proc, Deadline(milliseconds));
}

void reapPinned(PinnedProcess& proc) {
    if (proc.pid() == 0) return;
    // The kill is sent. The poll needs a descriptor of its own: the pidfd
    // stays, to end the pauses early, only while another is to spare.
    if (proc.pidfd() >= 0 && !descriptorToSpare(proc.pidfd())) proc = PinnedProcess(proc.pid(), -1);
    // Our child keeps its id until we reap it, so the id names it alone;
    // and WNOHANG takes only a child that has ended. ECHILD: not our child,
    // or not yet: as a subreaper or pid 1 we inherit it if its parent ends.
    int status = 0;
    if (waitpid(static_cast<pid_t>(proc.pid()), &status, WNOHANG) > 0) proc = PinnedProcess();
}

void pauseUnlessGone(PinnedProcess& proc, std::time_t seconds) {
    const Deadline deadline(static_cast<int>(seconds) * 1000);
    if (proc.pidfd() < 0) {
        deadline.sleepUntil();
        return;
    }
    watchUntilGone(proc, deadline);
    // Pin dropped: ended early, the poll that follows confirms it. Held with
    // time left: poll(2) could not tell, and the rest is slept.
    if (proc.pid() != 0 && deadline.nanosecondsLeft() > 0) deadline.sleepUntil();
}
