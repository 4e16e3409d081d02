// SPDX-License-Identifier: MIT
// Pid 1 of a test's private pid namespace: starts one command in a new
// session, reaps every process of the namespace, and ends with the command's
// status (128 + signal when a signal ended it). At the deadline it kills
// whatever is left in the namespace, which cannot reach outside it.
//
//   nsinit [--deadline SECONDS] [--ignore SIGNO]... [--block SIGNO]... [--empty-argv 1]
//          -- COMMAND [ARG]...
//
// --ignore and --block shape the signal state the command starts with;
// --empty-argv starts it with an empty argument vector.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t deadlinePassed = 0;

void onAlarm(int) { deadlinePassed = 1; }

// Straight to the kernel, which takes any signal: glibc's sigaction refuses
// the two it keeps for itself (32 and 33).
void ignore(int sig) {
    struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask;
    } action{SIG_IGN, 0, nullptr, 0};
    if (syscall(SYS_rt_sigaction, sig, &action, nullptr, sizeof action.mask) != 0) _exit(125);
}

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "nsinit: %s\n", why);
    std::exit(125);
}

}  // namespace

int main(int argc, char* argv[]) {
    unsigned deadline = 60;
    bool emptyArgv = false;
    std::vector<int> ignored;
    sigset_t block;
    sigemptyset(&block);
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        std::string option = argv[at];
        if (at + 1 >= argc) usage("option without a value");
        int value = std::atoi(argv[++at]);
        if (option == "--deadline") deadline = static_cast<unsigned>(value);
        else if (option == "--ignore") ignored.push_back(value);
        else if (option == "--block") sigaddset(&block, value);
        else if (option == "--empty-argv") emptyArgv = value != 0;
        else usage("unknown option");
    }
    if (at + 1 >= argc) usage("no command");
    char** command = argv + at + 1;

    // The whole point: never signal anything outside a namespace of our own.
    if (getpid() != 1) usage("not pid 1 of a private pid namespace");
    if (setsid() < 0) usage("setsid failed");

    struct sigaction alarmAction {};
    alarmAction.sa_handler = onAlarm;
    sigemptyset(&alarmAction.sa_mask);
    if (sigaction(SIGALRM, &alarmAction, nullptr) != 0) usage("sigaction failed");

    pid_t first = fork();
    if (first < 0) usage("fork failed");
    if (first == 0) {
        for (int sig : ignored) ignore(sig);
        sigprocmask(SIG_SETMASK, &block, nullptr);
        char* none[] = {nullptr};
        execv(command[0], emptyArgv ? none : command);
        std::fprintf(stderr, "nsinit: exec %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }

    alarm(deadline);
    int result = 125;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(-1, &status, 0);
        if (done < 0 && errno == ECHILD) break;
        if (done < 0 && errno == EINTR) {
            if (deadlinePassed == 1) {
                std::fprintf(stderr, "nsinit: deadline of %u s passed, killing what is left\n", deadline);
                kill(-1, SIGKILL);
                result = 124;
                deadlinePassed = 2;
            }
            continue;
        }
        if (done == first && result != 124) {
            result = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        }
    }
    return result;
}
