// SPDX-License-Identifier: MIT
// glibc keeps the real-time signals below SIGRTMIN (32 and 33) for its
// threads: sigaddset refuses them, and its posix_spawn sets them to ignored
// in the new process unless they are in the default set. Their bits are set
// in the set directly, in the kernel's layout, which glibc's sigset_t keeps.

#include "sigdefault.hpp"

#include <climits>

void addReservedSignals(sigset_t& set) {
    constexpr int kBitsPerWord = static_cast<int>(sizeof set.__val[0]) * CHAR_BIT;
    for (int sig = __SIGRTMIN; sig < SIGRTMIN; ++sig) {
        set.__val[(sig - 1) / kBitsPerWord] |= 1UL << ((sig - 1) % kBitsPerWord);
    }
}
