// SPDX-License-Identifier: MIT
#include "pause.hpp"

void pauseFor(std::time_t seconds) { Deadline(static_cast<int>(seconds) * 1000).sleepUntil(); }

// clock_gettime fails only for a clock the system lacks: then the deadline
// is taken as passed, and nothing waits.
Deadline::Deadline(int milliseconds) {
    if (clock_gettime(CLOCK_MONOTONIC, &at_) != 0) return;
    long long ns = at_.tv_nsec + milliseconds % 1000 * 1000000LL;
    at_.tv_sec += milliseconds / 1000 + static_cast<std::time_t>(ns / 1000000000);
    at_.tv_nsec = static_cast<long>(ns % 1000000000);
}

long long Deadline::nanosecondsLeft() const {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    long long ns = (at_.tv_sec - now.tv_sec) * 1000000000LL + (at_.tv_nsec - now.tv_nsec);
    return ns > 0 ? ns : 0;
}

int Deadline::millisecondsLeft() const {
    // Rounded up, so that a wait never ends just short of the deadline.
    return static_cast<int>((nanosecondsLeft() + 999999) / 1000000);
}

Deadline Deadline::soonerOf(int milliseconds) const {
    Deadline other(milliseconds);
    bool later = other.at_.tv_sec > at_.tv_sec || (other.at_.tv_sec == at_.tv_sec && other.at_.tv_nsec > at_.tv_nsec);
    return later ? *this : other;
}
