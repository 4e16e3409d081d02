// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

// The text in double quotes, with every byte that would not show as itself
// written as an escape: \" \\ \a \b \f \n \r \t \v, \xHH for other control
// characters and for bytes that begin no valid UTF-8 sequence, \uHHHH or
// \UHHHHHHHH for other unprintable characters.
//
// It is made in a buffer of the quoting's own, never allocated, so that a
// text of any length can be quoted: each time the buffer is full its
// contents go to write(piece), and what is left at the end is returned,
// valid until the next quoting. A text whose quoted form fits the buffer
// comes back whole, with no call of write.
std::string_view quotePieces(std::string_view text, void (*write)(void* context, std::string_view piece),
                             void* context);

template <typename Write>
std::string_view quote(std::string_view text, Write&& write) {
    return quotePieces(
        text, [](void* context, std::string_view piece) { (*static_cast<Write*>(context))(piece); }, &write);
}
