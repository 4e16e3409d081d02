// SPDX-License-Identifier: MIT
#pragma once
// Unbuffered writing to standard output.

#include <cstddef>
#include <string_view>

#include "error.hpp"

constexpr std::size_t kMaxPieces = 8;

// Writes the pieces as one message: one gather write, continued while it is
// short or interrupted, before returning. What is left of a message when a
// write fails is dropped, except that a reader gone from a pipe or socket
// ends the program by SIGPIPE. Returns whether all of it was written.
// Nothing is allocated.
bool sayPieces(const std::string_view* pieces, std::size_t count);

template <typename... Pieces>
bool say(const Pieces&... pieces) {
    static_assert(sizeof...(pieces) <= kMaxPieces);
    const std::string_view all[] = {std::string_view(pieces)...};
    return sayPieces(all, sizeof...(pieces));
}

// "ACTION SUBJECT: REASON", the space there even when the subject is empty:
// an empty path gives "fork/exec : REASON".
void say(const Error& err);

// From now on a write beyond the file-size limit fails (EFBIG) and is
// dropped like any other failed write, instead of ending the program by
// SIGXFSZ. The new process starts with SIGXFSZ at its default all the same.
void ignoreFileSizeSignal();
