// SPDX-License-Identifier: MIT
// An application that updates itself and relaunches through the relauncher.
//
// Put it in a directory of its own with the relauncher beside it and the new
// version, already downloaded, beside it as NAME.update (the build makes
// version 2 as relaunch_self_v2):
//
//   dir/relaunch_self  dir/relaunch_self.update  dir/relauncher
//
// Version 1 puts the update in place of its own file by rename, starts the
// relauncher and exits; the relauncher starts the new file as {NAME}, which
// reports itself, like the relauncher, in dir/relaunch.log.

#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // glibc: POSIX_SPAWN_SETSID, posix_spawn_file_actions_addclosefrom_np
#endif
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#ifndef RELAUNCH_SELF_VERSION
#define RELAUNCH_SELF_VERSION 1
#endif

extern char** environ;

namespace {

// The absolute path of this program's file, or "" if unknown. Call it at
// start-up: once an update has replaced the file by rename, /proc/self/exe
// names the replaced file, "PATH (deleted)", which cannot be started.
std::string ownExecutable() {
    char path[PATH_MAX];
#ifdef __APPLE__
    char raw[PATH_MAX];
    uint32_t size = sizeof raw;
    if (_NSGetExecutablePath(raw, &size) != 0 || realpath(raw, path) == nullptr) return "";
    return path;
#else
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) return "";
    return std::string(path, static_cast<size_t>(n));
#endif
}

void report(int argc, char* argv[]) {
    std::string line = "version " + std::to_string(RELAUNCH_SELF_VERSION) + ", pid " + std::to_string(getpid()) +
                       ", argv";
    for (int i = 0; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
    if (const char* from = std::getenv("RELAUNCHED_FROM")) line += std::string(", relaunched from pid ") + from;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Starts the relauncher detached, to replace this process with `self`
// started as {newArgv0}; its output goes to logPath. Returns 0 or an error
// number. On 0, save your state and exit. As in docs/embedding.md.
int startRelauncher(const char* relauncher, const char* self, const char* newArgv0, const char* logPath) {
    char pid[24];
    snprintf(pid, sizeof pid, "%ld", (long)getpid());
    char* const argv[] = {(char*)relauncher, (char*)self, pid, (char*)newArgv0, NULL};

    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);  // some C libraries refuse these two
    sigdelset(&all, SIGSTOP);
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;  // only the descriptors set up below reach it
#endif

    posix_spawnattr_t attr;
    int rc = posix_spawnattr_init(&attr);
    if (rc != 0) return rc;
    posix_spawn_file_actions_t actions;
    rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) {
        posix_spawnattr_destroy(&attr);
        return rc;
    }
    rc = posix_spawnattr_setflags(&attr, flags);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, 1, logPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // every other descriptor
#endif
    pid_t child;
    if (rc == 0) rc = posix_spawn(&child, relauncher, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string self = ownExecutable();  // first, while it still names this program's file
    report(argc, argv);
    if (self.empty()) {
        std::fprintf(stderr, "cannot find my own executable\n");
        return 1;
    }
    const std::string dir = self.substr(0, self.rfind('/'));
    const std::string name = self.substr(self.rfind('/') + 1);

    // Downloaded beside this file, on the same file system, so that the
    // rename below replaces it at once.
    const std::string update = self + ".update";
    if (access(update.c_str(), F_OK) != 0) return 0;  // up to date: a real application runs on here

    const std::string relauncher = dir + "/relauncher";
    if (access(relauncher.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "cannot run %s: %s\n", relauncher.c_str(), std::strerror(errno));
        return 1;
    }
    if (std::rename(update.c_str(), self.c_str()) != 0) {
        std::fprintf(stderr, "cannot install %s: %s\n", update.c_str(), std::strerror(errno));
        return 1;
    }
    // Anything besides {name} reaches the new instance through the
    // environment, which the relauncher passes on.
    const std::string pid = std::to_string(getpid());
    if (setenv("RELAUNCHED_FROM", pid.c_str(), 1) != 0) {
        std::fprintf(stderr, "cannot set RELAUNCHED_FROM: %s\n", std::strerror(errno));
        return 1;
    }
    int rc = startRelauncher(relauncher.c_str(), self.c_str(), name.c_str(), (dir + "/relaunch.log").c_str());
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", relauncher.c_str(), std::strerror(rc));
        return 1;
    }
    std::printf("installed the update, relaunching\n");
    // Save state here; the relauncher waits until this process has gone.
    return 0;
}
