// SPDX-License-Identifier: MIT
#pragma once
// The system's process table.

#include <cstdint>
#include <span>

#include "error.hpp"

// One poll's answer: the id of every process of every user, zombies
// included, valid until the next poll.
struct [[nodiscard]] ProcessList {
    std::span<const std::int32_t> pids;
    Error err;  // on failure pids is empty
};

// Sets aside the memory a poll needs, before the kill: afterwards a poll
// allocates only when the table has grown beyond what was set aside, and a
// failure to allocate then is a failed poll. 0 or the errno value.
[[nodiscard]] int reserveProcessList();

ProcessList listProcesses();
