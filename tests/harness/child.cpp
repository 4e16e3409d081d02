// SPDX-License-Identifier: MIT
#include "child.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program with posix_spawnp, collects its output and waits for its end. runChild makes a
// pipe only when the caller gave no descriptor for the output, and describes the child's streams
// as file actions. It reads the pipe to its end before waitpid, so a child that writes more than
// the pipe holds cannot block for ever.
extern char** environ;

namespace {

// Pointers to the texts, null-terminated, as posix_spawn takes them.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    // The pointers lead into the strings' own storage: texts must stay alive and unchanged until
    // the spawn has returned.
    std::vector<char*> pointers;
    for (auto& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Everything left to read from fd, which is closed.
std::string readToEnd(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // An error other than EINTR ends the text as the end of the pipe does; what was read is
        // kept.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

// A pipe closed on exec (a Mac has no pipe2): no other child of ours may
// hold its write end and keep the read from ending.
bool closingPipe(int fds[2]) {
    if (pipe(fds) != 0) return false;
    for (int k = 0; k < 2; ++k) fcntl(fds[k], F_SETFD, FD_CLOEXEC);
    return true;
}

}  // namespace

std::vector<std::string> ourEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

Finished runChild(std::vector<std::string> argv, std::vector<std::string> env, const ChildStreams& streams,
                  const std::function<void(posix_spawn_file_actions_t&)>& more) {
    Finished finished;
    int out[2] = {-1, -1};
    if (streams.out < 0 && !closingPipe(out)) {
        finished.failure = std::string("pipe: ") + std::strerror(errno);
        return finished;
    }
    int outFd = streams.out >= 0 ? streams.out : out[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.in >= 0) posix_spawn_file_actions_adddup2(&actions, streams.in, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy made by dup2 does not inherit FD_CLOEXEC, so descriptor 1 outlives the exec while
    // the pipe's own ends close.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (streams.errToOut) posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    else if (streams.err >= 0) posix_spawn_file_actions_adddup2(&actions, streams.err, 2);
    if (more) more(actions);

    std::vector<char*> argp = pointersTo(argv);
    std::vector<char*> envp = pointersTo(env);
    pid_t child = 0;
    // The error comes back as the result, not in errno.
    int rc = posix_spawnp(&child, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While our own write end is open, readToEnd would never see the end of the pipe.
    if (out[1] >= 0) close(out[1]);
    if (rc != 0) {
        if (out[0] >= 0) close(out[0]);
        finished.failure = std::strerror(rc);
        return finished;
    }
    finished.started = true;
    if (out[0] >= 0) finished.out = readToEnd(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    finished.signalled = WIFSIGNALED(status);
    // A child ended by SIGKILL (9) gives 137.
    finished.status = finished.signalled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return finished;
}
