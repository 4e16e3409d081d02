// SPDX-License-Identifier: MIT
#pragma once
// macOS: what the pin holds of a process.

#include <cstdint>

// What the kernel's table showed of a process when it was pinned.
struct Sighting {
    std::int64_t startTime = 0;  // microseconds since the epoch
    bool ownChild = false;       // its parent was us
    bool translated = false;     // it ran under Rosetta (an x86-64 program on Apple silicon)
};

// The process that had an id when it was pinned, told apart from a later
// process with the same id by its start time. Assigned, never copied, as
// on Linux.
class [[nodiscard]] PinnedProcess {
public:
    PinnedProcess() = default;                                        // nothing to signal
    explicit PinnedProcess(std::int64_t pid) noexcept : pid_(pid) {}  // not seen: the plain kill
    PinnedProcess(std::int64_t pid, const Sighting& seen) noexcept : pid_(pid), seen_(seen) {}
    PinnedProcess& operator=(PinnedProcess&& other) noexcept = default;
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;
    ~PinnedProcess() = default;

    std::int64_t pid() const { return pid_; }
    std::int64_t startTime() const { return seen_.startTime; }  // 0 with a pid: plain kill
    bool ownChild() const { return seen_.ownChild; }
    bool translated() const { return seen_.translated; }
    // The wait between two look-ups of the ended process, which grows over
    // the whole wait.
    int& lookUpIntervalMicroseconds() { return lookUpIntervalUs_; }

private:
    std::int64_t pid_ = 0;  // 0: nothing to signal
    Sighting seen_;
    int lookUpIntervalUs_ = 1000;
};
