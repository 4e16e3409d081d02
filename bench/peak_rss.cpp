// SPDX-License-Identifier: MIT
// Prints the peak resident memory, in KiB, of COMMAND. A child's peak counts
// the memory of whoever started it until it ran its program, so the
// measuring parent must be smaller than what it measures: this one is tiny
// and linked statically, and it forks rather than spawns.
//
//   peak_rss COMMAND [ARG]...

#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
    if (argc < 2) return 2;
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return 1;
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}
