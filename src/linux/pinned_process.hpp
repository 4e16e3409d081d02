// SPDX-License-Identifier: MIT
#pragma once
// Linux: what the pin holds of a process.

#include <cstdint>

// The process that had an id when it was pinned, told apart from a later
// process with the same id by a pidfd, which the pin owns and closes.
// Assigned, never copied; after the kill the pidfd is kept while a
// descriptor is left for the polls, the id until the process is reaped.
class [[nodiscard]] PinnedProcess {
public:
    PinnedProcess() = default;  // nothing to signal
    // A pidfd of -1: the plain kill.
    PinnedProcess(std::int64_t pid, int pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
    PinnedProcess& operator=(PinnedProcess&& other) noexcept;
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;
    ~PinnedProcess();

    std::int64_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }
    // The wait between two checks for the reap of the ended process, which
    // grows over the whole wait.
    int& reapCheckMicroseconds() { return reapCheckUs_; }

private:
    std::int64_t pid_ = 0;  // 0: nothing to signal
    int pidfd_ = -1;        // -1 with a pid: plain kill, or closed for the poll's sake
    int reapCheckUs_ = 1000;
};
