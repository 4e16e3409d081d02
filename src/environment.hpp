// SPDX-License-Identifier: MIT
#pragma once
// The environment for the new process.

#include <cstddef>

// Pointers to the given entries, in order, without empty entries and
// without a later entry whose name (the text before its first "=") repeats
// an earlier one's; an entry without "=" is kept as it is. No entry is
// copied: the block refers to the entries, which must outlive it. Its
// memory is one allocation of 12 bytes an entry.
class [[nodiscard]] EnvironmentBlock {
public:
    EnvironmentBlock() = default;
    explicit EnvironmentBlock(char* const* entries);
    EnvironmentBlock& operator=(EnvironmentBlock&& other) noexcept;
    EnvironmentBlock(const EnvironmentBlock&) = delete;
    EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
    ~EnvironmentBlock();

    // Null-terminated; nullptr when there was no memory for it.
    char** entries() const { return entries_; }

private:
    char** entries_ = nullptr;
};
