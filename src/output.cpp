#include "output.hpp"

#include <cerrno>
#include <csignal>
#include <sys/select.h>
#include <unistd.h>

namespace {

// End as an unhandled SIGPIPE would, whatever disposition or mask we inherited.
void dieOfBrokenPipe() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    (void)sigaction(SIGPIPE, &byDefault, nullptr);  // cannot fail for SIGPIPE
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    (void)sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);  // cannot fail with SIG_UNBLOCK
    (void)raise(SIGPIPE);  // the default action terminates: no return
}

// A full non-blocking stream: wait for room rather than drop the rest.
// select, not poll: the macOS poll does not support terminals.
bool waitUntilWritable(int fd) {
    for (;;) {
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(fd, &writable);
        if (select(fd + 1, nullptr, &writable, nullptr, nullptr) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

void say(std::string_view message) {
    const char* next = message.data();
    size_t left = message.size();
    while (left > 0) {
        ssize_t written = write(STDOUT_FILENO, next, left);
        if (written > 0) {
            next += written;
            left -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitUntilWritable(STDOUT_FILENO)) continue;
            return;
        }
        if (written < 0 && errno == EPIPE) dieOfBrokenPipe();
        return;  // closed, full disk, I/O error: the message is dropped
    }
}
