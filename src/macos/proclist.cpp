// macOS: the kernel's table of all processes, zombies included.

#include "proclist.hpp"

#include <cerrno>
#include <sys/sysctl.h>
#include <sys/types.h>

namespace {

constexpr int kAttempts = 8;  // the table may grow between the size probe and the read

}  // namespace

ProcessList listProcesses() {
    ProcessList list;
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
    std::vector<kinfo_proc> table;
    for (int attempt = 0;; ++attempt) {
        size_t size = 0;
        if (sysctl(mib, 4, nullptr, &size, nullptr, 0) != 0) {
            list.err = failure("sysctl kern.proc.all: " + describeErrno(errno));
            return list;
        }
        table.resize(size / sizeof(kinfo_proc) + 16);  // headroom for processes started meanwhile
        size = table.size() * sizeof(kinfo_proc);
        if (sysctl(mib, 4, table.data(), &size, nullptr, 0) == 0) {
            table.resize(size / sizeof(kinfo_proc));
            break;
        }
        if (errno != ENOMEM || attempt + 1 == kAttempts) {
            list.err = failure("sysctl kern.proc.all: " + describeErrno(errno));
            return list;
        }
    }
    list.pids.reserve(table.size());
    for (const kinfo_proc& entry : table) list.pids.push_back(entry.kp_proc.p_pid);
    return list;
}
