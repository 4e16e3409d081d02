// SPDX-License-Identifier: MIT
// A stand-in application for the demonstration: says who it is, then runs
// until it is stopped.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int, char* argv[]) {
    if (const char* pidFile = std::getenv("DEMO_PIDFILE")) {
        if (FILE* f = std::fopen(pidFile, "w")) {
            std::fprintf(f, "%d\n", getpid());
            std::fclose(f);
        }
    }
    for (int beat = 0; beat < 60; ++beat) {
        std::printf("  [%s, pid %d] running\n", argv[0], getpid());
        std::fflush(stdout);
        sleep(1);
    }
    return 0;
}
