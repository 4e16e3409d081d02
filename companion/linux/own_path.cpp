// SPDX-License-Identifier: MIT
// Linux has no LaunchServices: this build exists for the tests, which
// name a stand-in opener that records its call.
#include "../own_path.hpp"

#include <cstdlib>

const char kOpener[] = RELAUNCHER_OPENER;

const char* ownPath(char (&path)[PATH_MAX], const char*& what) {
    what = "/proc/self/exe";
    return realpath(what, path) == nullptr ? "realpath" : nullptr;
}
