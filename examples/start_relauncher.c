// SPDX-License-Identifier: MIT
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // glibc: POSIX_SPAWN_SETSID, posix_spawn_file_actions_addclosefrom_np
#endif
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

// Begins this relaunch's record with a dated line of ours, after those of
// earlier relaunches: what follows it tells whether the relauncher
// finished, is still waiting, or died before its start.
static int logStart(const char* logPath, const char* pid) {
    char stamp[32];
    struct tm utc;
    time_t now = time(NULL);
    if (now == (time_t)-1 || gmtime_r(&now, &utc) == NULL ||
        strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return EOVERFLOW;
    int fd = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int rc = dprintf(fd, "%s pid %s starts the relauncher\n", stamp, pid) < 0 ? errno : 0;
    if (close(fd) != 0 && rc == 0) rc = errno;
    return rc;
}

// Starts the relauncher detached, to replace this process with `self`
// started as {newArgv0}; its output goes to logPath, after a dated line of
// ours. Returns 0 or an error number. On 0, save your state and exit.
int startRelauncher(const char* relauncher, const char* self, const char* newArgv0, const char* logPath) {
    char pid[24];
    snprintf(pid, sizeof pid, "%ld", (long)getpid());
    char* const argv[] = {(char*)relauncher, (char*)self, pid, (char*)newArgv0, NULL};
    int rc = logStart(logPath, pid);
    if (rc != 0) return rc;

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
    rc = posix_spawnattr_init(&attr);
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
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 1, logPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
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
