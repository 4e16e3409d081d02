#pragma once
// Signalling the one process that held an id when we were started, never a
// later process that received the same id.

#include <cstdint>

#include "pinned.hpp"

// Remembers the process that now has the id. An id that cannot belong to a
// single process (zero, negative, beyond 32 bits) pins nothing.
PinnedProcess pinProcess(std::int64_t id);

// Sends SIGKILL if the pinned process still exists, and drops the pin. The
// outcome is not reported.
void killPinned(PinnedProcess& proc);
