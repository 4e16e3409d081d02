#pragma once
// Conversion of signed decimal text to a 64-bit integer.

#include <cstdint>
#include <string_view>

#include "error.hpp"

struct ParsedInt64 {
    std::int64_t value = 0;
    Error err;
};

// Accepts an optional sign and ASCII digits only; the error text names the
// conversion, quotes the whole input and gives "invalid syntax" or
// "value out of range".
ParsedInt64 parseInt64(std::string_view text);
