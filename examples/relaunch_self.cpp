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
// reports itself, dated, in dir/relaunch.log after the relauncher's lines.

#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // glibc: POSIX_SPAWN_SETSID, posix_spawn_file_actions_addclosefrom_np
#endif
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// startRelauncher(), the C code of docs/embedding.md, compiled as C++ here.
#include "start_relauncher.c"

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

// Dated, as the line that startRelauncher() writes first in the log.
void report(int argc, char* argv[]) {
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (now != -1 && gmtime_r(&now, &utc) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
    std::string line = stamp + std::string("version ") + std::to_string(RELAUNCH_SELF_VERSION) + ", pid " +
                       std::to_string(getpid()) + ", argv";
    for (int i = 0; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
    if (const char* from = std::getenv("RELAUNCHED_FROM")) line += std::string(", relaunched from pid ") + from;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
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
