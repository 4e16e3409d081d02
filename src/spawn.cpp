// SPDX-License-Identifier: MIT
#include "spawn.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "sigdefault.hpp"

namespace {

// The new process must not inherit a non-blocking stream it does not expect.
void useBlockingStandardStreams() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0) continue;  // closed: it stays closed for the new process
        if ((flags & O_NONBLOCK) == 0) continue;
        // A failure leaves the stream as it was; the start goes on.
        (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
}

// These keep the disposition we inherited: a session leader's starter may
// ignore SIGHUP and SIGINT on purpose, and job control belongs to the shell.
bool keepsDisposition(int sig) {
    switch (sig) {
        case SIGHUP:
        case SIGINT:
        case SIGTSTP:
        case SIGCONT:
        case SIGTTIN:
        case SIGTTOU: return true;
        default: return false;
    }
}

// Signals that exec would leave ignored and that must start at their default.
// Caught signals are reset by exec anyway. The only disposition we change is
// SIGXFSZ's, to ignored, and it is reset here like any other.
sigset_t ignoredSignalsToReset() {
    sigset_t reset;
    sigemptyset(&reset);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP || keepsDisposition(sig)) continue;
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) != 0) continue;  // reserved by the C library
        if (current.sa_handler == SIG_IGN) sigaddset(&reset, sig);
    }
    addReservedSignals(reset);  // whatever we inherited: they cannot be asked about
    return reset;
}

}  // namespace

Error PreparedStart::prepare(char* path, char* arg, char* const* environment, Architecture arch) {
    path_ = path;
    // The one argument becomes the whole vector, element 0 included.
    argv_[0] = arg;
    env_ = EnvironmentBlock(environment);
    if (env_.entries() == nullptr) return startFailure(path_, ENOMEM);

    sigset_t mask;
    if (sigprocmask(SIG_SETMASK, nullptr, &mask) != 0) return startFailure(path_, errno);
    sigset_t reset = ignoredSignalsToReset();
    int rc = posix_spawnattr_init(&procAttr_);
    if (rc != 0) return startFailure(path_, rc);
    attrMade_ = true;
    rc = posix_spawnattr_setsigmask(&procAttr_, &mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&procAttr_, &reset);
    if (rc == 0) rc = posix_spawnattr_setflags(&procAttr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = preferArchitecture(procAttr_, arch);
    if (rc != 0) return startFailure(path_, rc);
    return {};
}

Error PreparedStart::start() {
    useBlockingStandardStreams();
    pid_t child = 0;
    // The standard streams pass as they are: no file actions. The child is
    // not waited for; it is adopted when we exit.
    int rc = posix_spawn(&child, path_, nullptr, &procAttr_, argv_, env_.entries());
    if (rc != 0) return startFailure(path_, rc);
    return {};
}

PreparedStart::~PreparedStart() {
    if (attrMade_) (void)posix_spawnattr_destroy(&procAttr_);
}
