// SPDX-License-Identifier: MIT
#pragma once
// The signals that the C library keeps for itself, which its own calls
// neither report nor set.

#include <csignal>

// Adds them to a set of signals that are to start at their default action.
void addReservedSignals(sigset_t& set);
