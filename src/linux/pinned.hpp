#pragma once

#include <cstdint>

struct PinnedProcess {
    std::int64_t pid = 0;  // 0: nothing to signal
    int pidfd = -1;        // -1 with a pid: no pidfd support, plain kill
};
