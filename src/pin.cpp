// SPDX-License-Identifier: MIT
#include "pin.hpp"

#include <unistd.h>
#include <utility>

PinnedProcess::PinnedProcess(PinnedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      startTime_(std::exchange(other.startTime_, 0)),
      ownChild_(std::exchange(other.ownChild_, false)) {}

PinnedProcess& PinnedProcess::operator=(PinnedProcess&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(descriptor_, other.descriptor_);
    std::swap(startTime_, other.startTime_);
    std::swap(ownChild_, other.ownChild_);
    return *this;
}

PinnedProcess::~PinnedProcess() {
    if (descriptor_ >= 0) (void)close(descriptor_);  // nothing was written through it
}
