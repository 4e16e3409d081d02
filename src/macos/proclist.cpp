// SPDX-License-Identifier: MIT
// macOS: the kernel's table of all processes, zombies included.

#include "proclist.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/sysctl.h>
#include <sys/types.h>

#include "growable.hpp"

namespace {

constexpr int kAttempts = 8;  // the table may grow between the size probe and the read

int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
Growable<kinfo_proc> table;
Growable<std::int32_t> pids;

Error failed(int code) { return {code, "sysctl", "kern.proc.all"}; }

Error reserve(std::size_t count) {
    if (!table.reserve(count) || !pids.reserve(count)) return failed(ENOMEM);
    return {};
}

// Room for the table as it is now, with headroom for processes started meanwhile.
Error makeRoom() {
    size_t size = 0;
    if (sysctl(mib, 4, nullptr, &size, nullptr, 0) != 0) return failed(errno);
    std::size_t count = size / sizeof(kinfo_proc);
    return reserve(count + count / 4 + 16);
}

}  // namespace

int reserveProcessList() {
    // A table that cannot be read now is reported by the poll that meets it.
    if (Error err = makeRoom(); err.code != ENOMEM) return 0;
    return reserve(1024).code;
}

ProcessList listProcesses() {
    for (int attempt = 0;; ++attempt) {
        if (Error err = makeRoom(); err.failed()) return {{}, err};
        size_t size = table.capacity() * sizeof(kinfo_proc);
        if (sysctl(mib, 4, table.data(), &size, nullptr, 0) == 0) {
            table.resize(size / sizeof(kinfo_proc));
            break;
        }
        if (errno != ENOMEM || attempt + 1 == kAttempts) return {{}, failed(errno)};
    }
    std::span<const kinfo_proc> entries = table.items();
    if (!pids.reserve(entries.size())) return {{}, failed(ENOMEM)};  // reserved with the table: never
    std::transform(entries.begin(), entries.end(), pids.data(),
                   [](const kinfo_proc& entry) { return entry.kp_proc.p_pid; });
    pids.resize(entries.size());
    return {pids.items(), {}};
}
