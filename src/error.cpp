// SPDX-License-Identifier: MIT
#include "error.hpp"

#include <cstring>

const char* describeErrno(int code) {
    // One thread only, so the shared buffer of strerror is safe here.
    return std::strerror(code);  // NOLINT(concurrency-mt-unsafe)
}
