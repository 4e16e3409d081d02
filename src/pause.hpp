// SPDX-License-Identifier: MIT
#pragma once

#include <ctime>

// A moment some milliseconds from now, on the monotonic clock.
class Deadline {
public:
    explicit Deadline(int milliseconds);
    // What is left of it, 0 once it has passed.
    int millisecondsLeft() const;
    long long nanosecondsLeft() const;
    // This deadline, or one some milliseconds from now if that comes first.
    Deadline soonerOf(int milliseconds) const;
    // Sleeps until it has passed. A signal that interrupts the sleep does
    // not stretch it: the sleep resumes towards the same moment, however
    // many signals come and however long their handlers run.
    void sleepUntil() const;

private:
    timespec at_{};
};

// Sleeps the whole duration, to a deadline fixed when it begins.
void pauseFor(std::time_t seconds);
