// Linux: a pidfd names one incarnation of an id; signalling through it
// cannot reach a process that reused the id.

#include "pin.hpp"

#include <cerrno>
#include <csignal>
#include <limits>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

PinnedProcess pinProcess(std::int64_t id) {
    if (id <= 0 || id > std::numeric_limits<pid_t>::max()) return {};
    int fd = pidfd_open(static_cast<pid_t>(id), 0);  // close-on-exec by design
    if (fd >= 0) return {id, fd};
    if (errno == ESRCH || errno == EINVAL) return {};  // gone already, or exiting
    return {id, -1};  // ENOSYS, or no descriptor to spare
}

void killPinned(PinnedProcess& proc) {
    if (proc.pid == 0) return;
    if (proc.pidfd >= 0) {
        (void)pidfd_send_signal(proc.pidfd, SIGKILL, nullptr, 0);  // ESRCH once it has ended
        (void)close(proc.pidfd);
    } else {
        (void)kill(static_cast<pid_t>(proc.pid), SIGKILL);
    }
    proc = {};
}
