// Linux: the numeric entries of /proc are the processes (thread-group
// leaders), zombies included. Reading the directory alone is enough; no
// per-process file is opened.

#include "proclist.hpp"

#include <cerrno>
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace {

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

}  // namespace

ProcessList listProcesses() {
    ProcessList list;
    int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        list.err = failure("open /proc: " + describeErrno(errno));
        return list;
    }
    alignas(dirent64) char buffer[32 * 1024];
    for (;;) {
        ssize_t filled = getdents64(dir, buffer, sizeof buffer);
        if (filled == 0) break;
        if (filled < 0) {
            if (errno == EINTR) continue;
            list.err = failure("read /proc: " + describeErrno(errno));
            list.pids.clear();
            break;
        }
        for (ssize_t at = 0; at < filled;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            std::int32_t pid = pidOfName(entry->d_name);
            if (pid >= 0) list.pids.push_back(pid);
            at += entry->d_reclen;
        }
    }
    (void)close(dir);  // read-only directory: nothing to lose on close
    return list;
}
