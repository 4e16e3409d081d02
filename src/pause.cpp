// SPDX-License-Identifier: MIT
#include "pause.hpp"

#include <cerrno>

void pauseFor(std::time_t seconds) {
    timespec left{seconds, 0};
    while (nanosleep(&left, &left) != 0) {
        if (errno != EINTR) return;  // EINVAL only, impossible for a valid duration
    }
}
