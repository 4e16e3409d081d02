// SPDX-License-Identifier: MIT
// Prints the peak resident memory, in KiB, of COMMAND's own program: the
// high-water mark of the memory it ran in after exec (VmHWM), read from
// /proc/PID/status when it is about to exit. ru_maxrss would not do: it
// keeps the peak of the memory the child had before exec too, a copy of the
// measuring parent, which hides any program smaller than that parent.
//
//   peak_rss COMMAND [ARG]...

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long highWaterKiB(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return -1;
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    }
    std::fclose(f);
    return kib;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) return 2;
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        // Stops at its exec, where the parent asks to be told of its exit.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return 1;
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0) return 1;
    long kib = -1;
    int signal = 0;
    for (;;) {
        if (ptrace(PTRACE_CONT, pid, nullptr, signal) != 0) return 1;
        if (waitpid(pid, &status, 0) != pid) return 1;
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        signal = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) kib = highWaterKiB(pid);
        else if (WSTOPSIG(status) != SIGTRAP) signal = WSTOPSIG(status);  // passed on, as untraced
    }
    if (kib < 0) return 1;
    std::printf("%ld\n", kib);
    return 0;
}
