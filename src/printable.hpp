// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

// A letter, mark, number, punctuation mark or symbol of any script, or the
// ASCII space.
bool isPrintable(char32_t codePoint);

// The version of the Unicode Standard the table was generated from, as
// "15.0.0".
std::string_view unicodeVersion();
