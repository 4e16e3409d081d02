#pragma once

#include <cstdint>
#include <sys/time.h>

struct PinnedProcess {
    std::int64_t pid = 0;     // 0: nothing to signal
    bool startKnown = false;  // false with a pid: the table could not be read, plain kill
    timeval start{};          // start time: tells this process from a later one with its id
};
