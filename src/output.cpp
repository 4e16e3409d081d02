// SPDX-License-Identifier: MIT
#include "output.hpp"

#include <cerrno>
#include <csignal>
#include <sys/select.h>
#include <sys/uio.h>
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
    (void)raise(SIGPIPE);                                // the default action terminates: no return
}

// A full non-blocking stream: wait for room rather than drop the rest.
// select, not poll(2): the macOS poll(2) does not support terminals.
bool waitUntilWritable(int fd) {
    for (;;) {
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(fd, &writable);
        if (select(fd + 1, nullptr, &writable, nullptr, nullptr) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

// Drops what a short write has taken from the front of the pieces.
void advance(iovec*& next, int& left, std::size_t written) {
    while (left > 0 && written >= next->iov_len) {
        written -= next->iov_len;
        ++next;
        --left;
    }
    if (left > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + written;
        next->iov_len -= written;
    }
}

}  // namespace

bool sayPieces(const std::string_view* pieces, std::size_t count) {
    iovec vector[kMaxPieces];
    int left = 0;
    for (std::size_t i = 0; i < count && i < kMaxPieces; ++i) {
        if (pieces[i].empty()) continue;
        // writev does not write through the pointer; it is not const only by its type.
        vector[left++] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
    }
    iovec* next = vector;
    while (left > 0) {
        ssize_t written = writev(STDOUT_FILENO, next, left);
        if (written > 0) {
            advance(next, left, static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitUntilWritable(STDOUT_FILENO)) continue;
            return false;
        }
        if (written < 0 && errno == EPIPE) dieOfBrokenPipe();
        return false;  // closed, full disk, file-size limit, I/O error: the rest is dropped
    }
    return true;
}

void say(const Error& err) {
    say(err.action, " ", err.subject, ": ", err.reason.empty() ? describeErrno(err.code) : err.reason);
}

void ignoreFileSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)sigaction(SIGXFSZ, &ignore, nullptr);  // cannot fail for SIGXFSZ
}
