// SPDX-License-Identifier: MIT
#pragma once
// Reading UTF-8, strictly: no overlong forms, no surrogates, nothing above
// U+10FFFF.

#include <cstddef>
#include <string_view>

struct Decoded {
    char32_t codePoint;
    std::size_t length;  // 0: the first byte begins no valid sequence
};

// The character text begins with, or a length of 0. text is not empty.
Decoded decodeUtf8(std::string_view text);
