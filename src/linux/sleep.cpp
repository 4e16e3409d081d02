// SPDX-License-Identifier: MIT
// Linux: the kernel sleeps to an absolute time on the monotonic clock.

#include <cerrno>
#include <ctime>

#include "pause.hpp"

void Deadline::sleepUntil() const {
    // clock_nanosleep returns the error itself. EINTR: a handler ran, the
    // same moment again. EINVAL cannot come for a time clock_gettime gave.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at_, nullptr) == EINTR) {}
}
