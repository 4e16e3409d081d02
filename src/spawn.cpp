#include "spawn.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <spawn.h>
#include <unistd.h>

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
// Caught signals are reset by exec anyway. We change no disposition before
// the start, so what we see now is what we inherited.
sigset_t ignoredSignalsToReset() {
    sigset_t reset;
    sigemptyset(&reset);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP || keepsDisposition(sig)) continue;
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) != 0) continue;  // reserved by the C library
        if (current.sa_handler == SIG_IGN) sigaddset(&reset, sig);
    }
    return reset;
}

std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    std::transform(texts.begin(), texts.end(), std::back_inserter(pointers),
                   [](const std::string& text) { return const_cast<char*>(text.c_str()); });
    pointers.push_back(nullptr);
    return pointers;
}

Error startFailed(const std::string& path, int code) {
    return failure("fork/exec " + path + ": " + describeErrno(code));
}

}  // namespace

Error startProcess(const std::string& path, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env) {
    useBlockingStandardStreams();

    sigset_t mask;
    if (sigprocmask(SIG_SETMASK, nullptr, &mask) != 0) return startFailed(path, errno);
    sigset_t reset = ignoredSignalsToReset();

    posix_spawnattr_t attr;
    int rc = posix_spawnattr_init(&attr);
    if (rc != 0) return startFailed(path, rc);
    rc = posix_spawnattr_setsigmask(&attr, &mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &reset);
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0) {
        (void)posix_spawnattr_destroy(&attr);
        return startFailed(path, rc);
    }

    std::vector<char*> argvPointers = pointersTo(argv);
    std::vector<char*> envPointers = pointersTo(env);
    pid_t child = 0;
    // The standard streams pass as they are: no file actions. The child is
    // not waited for; it is adopted when we exit.
    rc = posix_spawn(&child, path.c_str(), nullptr, &attr, argvPointers.data(), envPointers.data());
    (void)posix_spawnattr_destroy(&attr);
    if (rc != 0) return startFailed(path, rc);
    return {};
}
