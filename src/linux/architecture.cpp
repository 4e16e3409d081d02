// SPDX-License-Identifier: MIT
// Linux: an executable has one architecture; nothing to choose.

#include "architecture.hpp"

Architecture architectureToKeep(const PinnedProcess& /*old*/) { return Architecture::systemChoice; }

int preferArchitecture(posix_spawnattr_t& /*attr*/, Architecture /*arch*/) { return 0; }
