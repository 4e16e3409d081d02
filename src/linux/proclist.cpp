// SPDX-License-Identifier: MIT
// Linux: the numeric entries of /proc are the processes (thread-group
// leaders), zombies included. Reading the directory alone is enough; no
// per-process file is opened.

#include "proclist.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <linux/magic.h>
#include <string_view>
#include <sys/vfs.h>
#include <unistd.h>

#include "decimal.hpp"
#include "growable.hpp"
#include "texts.hpp"

namespace {

// Static, not on the stack: the run must survive a small stack limit.
alignas(dirent64) char entries[32 * 1024];
char statusText[1024];
Growable<std::int32_t> pids;

// The id an entry's name stands for, or -1 when the name is not an id.
std::int32_t pidOfName(const char* name) {
    if (*name == '\0') return -1;
    std::int64_t value = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return -1;
        value = value * 10 + (*c - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) return -1;
    }
    return static_cast<std::int32_t>(value);
}

// Adds the ids among the entries that one read returned.
bool addPids(std::size_t filled) {
    for (std::size_t at = 0; at < filled;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        std::int32_t pid = pidOfName(entry->d_name);
        if (pid >= 0 && !pids.push(pid)) return false;
        at += entry->d_reclen;
    }
    return true;
}

// An outer namespace may give us there the number we have in our own. Our
// status file's NSpid line holds one id for each pid namespace from the one
// /proc belongs to down to our own (no such line: a kernel that cannot
// tell). Read in pieces: the Groups line before it may be long.
Error checkOwnNamespaceOnly() {
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, "open", "/proc/self/status"};
    constexpr std::string_view kKey = "NSpid:";
    std::size_t column = 0;  // of the current line
    bool keyed = true;       // the current line starts with kKey so far
    int ids = 0;
    bool done = false;
    Error err;
    while (!done) {
        ssize_t filled = read(fd, statusText, sizeof statusText);
        if (filled == 0) break;
        if (filled < 0) {
            if (errno == EINTR) continue;
            err = {errno, "read", "/proc/self/status"};
            break;
        }
        for (ssize_t i = 0; i < filled && !done; ++i) {
            char c = statusText[i];
            if (keyed && column >= kKey.size()) {
                if (c == '\t') ++ids;
                done = c == '\n';
            } else if (c == '\n') {
                column = 0;
                keyed = true;
            } else {
                keyed = keyed && c == kKey[column];
                ++column;
            }
        }
    }
    (void)close(fd);  // read-only: nothing to lose on close
    if (!err.failed() && ids > 1) err = {EINVAL, "read", "/proc", texts::kForeignReason};
    return err;
}

// Whether the open directory is the process table of our own pid namespace:
// a /proc left unmounted shows the parent namespace's, where the id we wait
// for may belong to an unrelated process, and something else mounted there
// holds no process. Allocates nothing.
Error checkOwnProcessTable(int dir) {
    struct statfs fs {};
    if (fstatfs(dir, &fs) != 0) return {errno, "statfs", "/proc"};
    if (fs.f_type != PROC_SUPER_MAGIC) return {EINVAL, "read", "/proc", texts::kNotProcfsReason};
    char self[32];
    ssize_t length = readlinkat(dir, "self", self, sizeof self);
    if (length < 0 && errno != ENOENT) return {errno, "readlink", "/proc/self"};
    // ENOENT: we have no id in the namespace this /proc shows.
    bool ours = length >= 0 && std::string_view(self, static_cast<std::size_t>(length)) == DecimalText(getpid()).view();
    if (!ours) return {EINVAL, "read", "/proc", texts::kForeignReason};
    return {};
}

}  // namespace

int reserveProcessList() {
    constexpr std::size_t kTypicalTable = 4096;
    return pids.reserve(kTypicalTable) ? 0 : ENOMEM;
}

ProcessList listProcesses() {
    int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return {{}, {errno, "open", "/proc"}};
    pids.resize(0);
    Error err = checkOwnProcessTable(dir);
    while (!err.failed()) {
        ssize_t filled = getdents64(dir, entries, sizeof entries);
        if (filled == 0) break;
        if (filled < 0) {
            if (errno == EINTR) continue;
            err = {errno, "read", "/proc"};
            break;
        }
        if (!addPids(static_cast<std::size_t>(filled))) {
            err = {ENOMEM, "read", "/proc"};
            break;
        }
    }
    (void)close(dir);  // read-only directory: nothing to lose on close
    // Once the directory is closed, so that a poll needs one descriptor at a time.
    if (!err.failed()) err = checkOwnNamespaceOnly();
    if (err.failed()) return {{}, err};
    return {pids.items(), {}};
}
