// SPDX-License-Identifier: MIT
#pragma once
// What the recipes for where an application runs (host_test.cpp,
// desktop_test.cpp) look for on the machine.

#include <cstdlib>
#include <string>

#include "sandbox_launch.hpp"

// The relauncher an application would ship: the static one where built.
inline std::string shippedRelauncher() {
#ifdef RELAUNCHER_STATIC_PATH
    return RELAUNCHER_STATIC_PATH;
#else
    return relauncherPath();
#endif
}

inline bool have(const char* command) {
    return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}
