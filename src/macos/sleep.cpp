// SPDX-License-Identifier: MIT
// macOS: no sleep to an absolute time in the C library, so each sleep is
// what is left until the deadline, measured again after an interruption.

#include <cerrno>
#include <ctime>

#include "pause.hpp"

void Deadline::sleepUntil() const {
    for (;;) {
        long long ns = nanosecondsLeft();
        if (ns == 0) return;
        timespec left{static_cast<std::time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        // 0: slept all of it. EINVAL cannot come for a time measured here.
        if (nanosleep(&left, nullptr) == 0 || errno != EINTR) return;
    }
}
