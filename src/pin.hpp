// SPDX-License-Identifier: MIT
#pragma once
// Signalling the one process that held an id when we were started, never a
// later process that received the same id.

#include <cstdint>

#include "error.hpp"

// The process that had an id when it was pinned, with what tells it from a
// later process with the same id: on Linux a pidfd, which the pin owns and
// closes; on macOS its start time, whether it is our own child, and
// whether it ran translated (an x86-64 program on Apple silicon).
// Assigned, never copied; after the kill only the id is kept, until it is
// reaped.
class [[nodiscard]] PinnedProcess {
public:
    PinnedProcess() = default;  // nothing to signal
    PinnedProcess(std::int64_t pid, int descriptor, std::int64_t startTime, bool ownChild = false,
                  bool translated = false) noexcept
        : pid_(pid), descriptor_(descriptor), startTime_(startTime), ownChild_(ownChild), translated_(translated) {}
    PinnedProcess& operator=(PinnedProcess&& other) noexcept;
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;
    ~PinnedProcess();

    std::int64_t pid() const { return pid_; }
    int descriptor() const { return descriptor_; }
    std::int64_t startTime() const { return startTime_; }
    bool ownChild() const { return ownChild_; }
    bool translated() const { return translated_; }

private:
    std::int64_t pid_ = 0;        // 0: nothing to signal
    int descriptor_ = -1;         // Linux: the pidfd, closed by the first look; -1 with a pid: plain kill
    std::int64_t startTime_ = 0;  // macOS: microseconds since the epoch; 0 with a pid: plain kill
    bool ownChild_ = false;       // macOS: its parent was us when it was pinned
    bool translated_ = false;     // macOS: it ran under Rosetta when it was pinned
};

struct [[nodiscard]] PinResult {
    PinnedProcess proc;
    Error err;  // the process could not be pinned, nor safely signalled without a pin
};

// Pins the process that now has the id. An id that cannot belong to a
// single process (zero, negative, 2^31 and above) pins nothing, and so does
// an id that names no process we may signal.
PinResult pinProcess(std::int64_t id);

// Sends SIGKILL if the pinned process still exists. The outcome is not
// reported.
void killPinned(PinnedProcess& proc);

// Waits, at most milliseconds, for the kill to take effect: a killed
// process needs a moment to die and then waits for its parent to collect
// it, so a look at the table right after the signal would still find it.
// Returns once the process has ended and left the table, as far as the pin
// can tell, our own child reaped; or once the time is up. Without a pin it
// returns at once. The pin is dropped once the process has left the
// table; otherwise reapPinned keeps of it only what it needs.
void awaitKillEffect(PinnedProcess& proc, int milliseconds);

// If the pinned process is our own child and has ended, reaps it: no one
// else can, and the wait would find its zombie at every poll. Never waits,
// never reaps any other process. Nothing of the pin but its id is held
// through the wait: on Linux the pidfd is closed at the first call, and the
// id is kept until it is reaped, since a process whose parent ends becomes
// the child of a subreaper or pid 1. On macOS only a process that was our
// child when pinned is reaped.
void reapPinned(PinnedProcess& proc);
