// SPDX-License-Identifier: MIT
#pragma once
// What differs by platform: where our own executable is, and the opener.

#include <climits>

// The program that opens a bundle through LaunchServices.
extern const char kOpener[];

// Writes our executable's path, every symbolic link resolved, to path.
// On failure returns the call that failed and sets what to its subject.
const char* ownPath(char (&path)[PATH_MAX], const char*& what);
