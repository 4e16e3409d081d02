// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

// The text in double quotes, with every byte that would not show as itself
// written as an escape: \" \\ \a \b \f \n \r \t \v, \xHH for other control
// characters and for bytes that begin no valid UTF-8 sequence, \uHHHH or
// \UHHHHHHHH for other unprintable characters. It goes into memory of the
// caller's, so that quoting needs no string of its own:
//   quoteInto(text, out) writes quotedSize(text) bytes at out.
std::size_t quotedSize(std::string_view text);
std::size_t quoteInto(std::string_view text, char* out);
