// SPDX-License-Identifier: MIT
// Stand-in application for the tests: reports what it received as
// "key=value" lines to the file named by $PROBE_REPORT (default: "report"
// in the working directory), written at its end
// and renamed into place so that a reader never sees half of it.
//
// $PROBE_WAIT_FOR: wait up to 10 s for this file to appear, then report the
// parent again.
// $PROBE_SAY: write this text to standard output.
// $PROBE_STARTS: append argv[0] as one line to this file, once per start.
// $PROBE_LOCK: try an exclusive flock on this file without waiting, as a
// single-instance application does, and report lock=free or lock=busy.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

// Adds the ignored signals as the kernel records them, all 64 on Linux: the
// C library's sigaction does not report the signals it keeps for itself.
// false where there is no such record.
bool reportIgnoredFromStatus(std::string& report) {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return false;
    char line[256];
    unsigned long long mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
        found = std::sscanf(line, "SigIgn: %llx", &mask) == 1;
    }
    std::fclose(status);
    if (!found) return false;
    for (int sig = 1; sig <= 64; ++sig) {
        if ((mask >> (sig - 1) & 1) != 0) report += "ignored=" + std::to_string(sig) + "\n";
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string report = "argc=" + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i) report += "argv=" + std::string(argv[i]) + "\n";
    for (char** e = environ; *e != nullptr; ++e) report += "env=" + std::string(*e) + "\n";
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) report += "cwd=" + std::string(cwd) + "\n";
    report += "ppid=" + std::to_string(getppid()) + "\n";
    report += "sid=" + std::to_string(getsid(0)) + "\n";

    for (int fd = 0; fd < 1024; ++fd) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0) continue;
        report += "fd=" + std::to_string(fd) + ((flags & O_NONBLOCK) != 0 ? " nonblock" : " block") + "\n";
    }
    struct stat in {};
    if (fstat(STDIN_FILENO, &in) == 0) {
        report += "stdin=" + std::to_string(in.st_dev) + ":" + std::to_string(in.st_ino) + "\n";
    }
    struct stat out {};
    if (fstat(STDOUT_FILENO, &out) == 0) {
        report += "stdout=" + std::to_string(out.st_dev) + ":" + std::to_string(out.st_ino) + "\n";
    }

    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    const bool fromStatus = reportIgnoredFromStatus(report);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&mask, sig) == 1) report += "blocked=" + std::to_string(sig) + "\n";
        struct sigaction action {};
        if (!fromStatus && sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            report += "ignored=" + std::to_string(sig) + "\n";
        }
    }

    if (const char* starts = std::getenv("PROBE_STARTS")) {
        int fd = open(starts, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        std::string line = std::string(argc > 0 ? argv[0] : "") + "\n";
        if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 6;
        close(fd);
    }
    if (const char* lock = std::getenv("PROBE_LOCK")) {
        int fd = open(lock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        bool busy = fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0;
        report += std::string("lock=") + (busy ? "busy" : "free") + "\n";
        if (fd >= 0) close(fd);
    }
    if (const char* say = std::getenv("PROBE_SAY")) {
        if (write(STDOUT_FILENO, say, std::strlen(say)) < 0) report += "say=failed\n";
    }
    if (const char* awaited = std::getenv("PROBE_WAIT_FOR")) {
        bool found = false;
        for (int i = 0; i < 1000 && !found; ++i) {
            found = access(awaited, F_OK) == 0;
            if (!found) usleep(10 * 1000);
        }
        report += std::string("waited=") + (found ? "found" : "timeout") + "\n";
        report += "ppid_after=" + std::to_string(getppid()) + "\n";
    }

    const char* target = std::getenv("PROBE_REPORT");
    if (target == nullptr) target = "report";  // in the working directory
    // Renaming onto a device (say /dev/null) would replace it for the whole machine.
    struct stat existing {};
    if (lstat(target, &existing) == 0 && !S_ISREG(existing.st_mode)) return 7;
    std::string temporary = std::string(target) + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "we");
    if (file == nullptr) return 3;
    std::fwrite(report.data(), 1, report.size(), file);
    if (std::fclose(file) != 0) return 4;
    return std::rename(temporary.c_str(), target) == 0 ? 0 : 5;
}
