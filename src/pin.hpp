// SPDX-License-Identifier: MIT
#pragma once
// Signalling the one process that held an id when we were started, never a
// later process that received the same id.

#include <cstdint>
#include <ctime>
#include <limits>
#include <sys/types.h>

// PinnedProcess, what tells the process from a later one with the same id:
// each system's own, from src/linux or src/macos as the build picks.
#include "pinned_process.hpp"

struct [[nodiscard]] PinResult {
    PinnedProcess proc;
    // The errno value: the process could not be pinned, nor safely
    // signalled without a pin. 0: no failure.
    int error = 0;
};

// An id that cannot belong to a single process: zero, negative, 2^31 and
// above. kill takes zero and the negative ones for a group of processes,
// or for all of them.
constexpr bool mayNameOneProcess(std::int64_t id) { return id > 0 && id <= std::numeric_limits<pid_t>::max(); }

// Pid 1: on Linux the init of our own pid namespace, whose kernel drops a
// SIGKILL sent to it from inside; on macOS launchd, to which every signal
// is refused. No kill of ours ends it, so its relaunch could only start a
// second instance beside it.
constexpr bool isInit(std::int64_t id) { return id == 1; }

// Pins the process that now has the id. An id that cannot belong to a
// single process (above) pins nothing, and so does an id that names no
// process we may signal.
PinResult pinProcess(std::int64_t id);

// Sends SIGKILL if the pinned process still exists. The outcome is not
// reported.
void killPinned(PinnedProcess& proc);

// Waits, at most milliseconds, for the kill to take effect: a killed
// process needs a moment to die and then waits for its parent to collect
// it, so a poll of the table right after the signal would still find it.
// Returns once the process has ended and left the table, as far as the pin
// can tell, our own child reaped; or once the time is up. Without a pin it
// returns at once. The pin is dropped once the process has left the
// table; otherwise reapPinned keeps of it only what it needs.
void awaitKillEffect(PinnedProcess& proc, int milliseconds);

// If the pinned process is our own child and has ended, reaps it: no one
// else can, and the wait would find its zombie at every poll. Never waits.
// On Linux the pidfd is kept through the wait only while one more
// descriptor is to spare for the poll (closed at the first call
// otherwise), and the id until it is reaped, since a process whose parent
// ends becomes the child of a subreaper or pid 1. So there, as a subreaper
// or pid 1, a process that took the id after the old one was reaped, became
// our child when its parent ended, and has ended too, is reaped as well: a
// zombie that would otherwise keep the wait going. On macOS only a process
// that was our child when pinned is reaped.
void reapPinned(PinnedProcess& proc);

// The pause between two polls: seconds, to a deadline fixed now, but over
// as soon as the pin shows that the killed process has left the table,
// the pin dropped then; the poll that follows confirms it. Without a pin
// that can tell (the plain kill, a pin dropped, no descriptor to spare),
// the whole pause. Seen through the pin alone, a newcomer with the id
// never ends it.
void pauseUnlessGone(PinnedProcess& proc, std::time_t seconds);
