// SPDX-License-Identifier: MIT
#pragma once

#include <ctime>

// Sleeps the whole duration, resuming after interruptions by signals.
void pauseFor(std::time_t seconds);
