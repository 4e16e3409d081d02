// SPDX-License-Identifier: MIT
#pragma once

#include <ctime>

// Sleeps the whole duration, resuming after interruptions by signals.
void pauseFor(std::time_t seconds);

// A moment some milliseconds from now, on the monotonic clock.
class Deadline {
public:
    explicit Deadline(int milliseconds);
    // What is left of it, 0 once it has passed.
    int millisecondsLeft() const;
    long long nanosecondsLeft() const;

private:
    timespec at_{};
};
