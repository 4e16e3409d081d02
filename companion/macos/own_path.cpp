// SPDX-License-Identifier: MIT
#include "../own_path.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <mach-o/dyld.h>

const char kOpener[] = "/usr/bin/open";

const char* ownPath(char (&path)[PATH_MAX], const char*& what) {
    // As it was started: possibly relative, or through a link.
    static char started[PATH_MAX];
    uint32_t size = sizeof started;
    what = "";
    if (_NSGetExecutablePath(started, &size) != 0) {
        errno = ENAMETOOLONG;  // its one failure: the buffer is too small
        return "_NSGetExecutablePath";
    }
    what = started;
    return realpath(started, path) == nullptr ? "realpath" : nullptr;
}
