// SPDX-License-Identifier: MIT
#include "pin.hpp"

#include <unistd.h>
#include <utility>

PinnedProcess& PinnedProcess::operator=(PinnedProcess&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(descriptor_, other.descriptor_);
    std::swap(startTime_, other.startTime_);
    std::swap(ownChild_, other.ownChild_);
    std::swap(translated_, other.translated_);
    return *this;
}

PinnedProcess::~PinnedProcess() {
    if (descriptor_ >= 0) (void)close(descriptor_);  // nothing was written through it
}
