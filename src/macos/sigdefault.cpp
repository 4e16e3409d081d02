// SPDX-License-Identifier: MIT
// macOS: the C library keeps no signal for itself.

#include "sigdefault.hpp"

void addReservedSignals(sigset_t& /*set*/) {}
