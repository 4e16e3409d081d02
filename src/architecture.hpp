// SPDX-License-Identifier: MIT
#pragma once
// The architecture the new process starts in. On a Mac with Apple silicon
// the system starts a universal binary in the architecture of the process
// that starts it: an x86-64 relauncher, under Rosetta, would bring back as
// x86-64 an application that ran natively, and a native one would bring
// back natively an application that ran under Rosetta. The old process's
// architecture is kept instead.

#include <spawn.h>

#include "pin.hpp"

enum class Architecture { systemChoice, x86_64, arm64 };

// The old process's architecture, as the pin saw it, where it differs from
// ours; the system's choice where they are the same, where it is not known
// (a plain kill, nothing pinned) and wherever there is no Rosetta.
Architecture architectureToKeep(const PinnedProcess& old);

// Asks the start for that architecture's slice, and for the system's choice
// where the file has none. 0 or the errno.
int preferArchitecture(posix_spawnattr_t& attr, Architecture arch);
