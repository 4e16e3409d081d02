// SPDX-License-Identifier: MIT
// Rejected command lines, run as a plain child where the other tests'
// sandbox does not exist (macOS): a rejected command line ends the run
// before the pause, so nothing can be signalled.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "compare.hpp"
#include "messages.hpp"

extern char** environ;

namespace {

struct Outcome {
    std::string out;
    int status = -1;
};

Outcome runRelauncher(const std::vector<std::string>& argv) {
    Outcome r;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    int rc = posix_spawn(&child, RELAUNCHER_PATH, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
        close(fds[0]);
        return r;
    }
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) r.out.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST(RejectedCommandLine, IsReportedThenEndsTheRunWithStatusZero) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, kTooFewArguments},
        {{"app", "123"}, kTooFewArguments},
        {{"app", "12x", "x"}, kBadPid + invalidSyntax(R"("12x")")},
        {{"app", "+", "x"}, kBadPid + invalidSyntax(R"("+")")},
        {{"app", "99999999999999999999", "x"}, kBadPid + outOfRange(R"("99999999999999999999")")},
        {{"app", "9223372036854775808", "x"}, kBadPid + outOfRange(R"("9223372036854775808")")},
        {{"app", "\t\"\\\xff", "x"}, kBadPid + invalidSyntax(R"("\t\"\\\xff")")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(listed(c.args));
        std::vector<std::string> argv = {RELAUNCHER_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Outcome r = runRelauncher(argv);
        EXPECT_SAME_BYTES(r.out, header(argv) + c.message);
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
