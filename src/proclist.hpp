#pragma once
// The system's process table.

#include <cstdint>
#include <vector>

#include "error.hpp"

struct ProcessList {
    std::vector<std::int32_t> pids;  // every process of every user, zombies included
    Error err;                       // on failure pids is empty
};

ProcessList listProcesses();
