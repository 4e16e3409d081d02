// SPDX-License-Identifier: MIT
#pragma once
// A second, deliberately plain reading of the conversion and of quoting,
// written apart from the program's: decimal text compared as strings, UTF-8
// decoded first and validated after, printability read from UnicodeData.txt
// when the fuzzer starts.

#include <cstdint>
#include <string>
#include <string_view>

struct ModelResult {
    bool failed;
    std::int64_t value;
    std::string reason;  // empty when accepted
};

// Reads UnicodeData.txt; false if it cannot be read.
bool loadPrintable(const char* unicodeDataPath);

ModelResult modelParse(std::string_view text);

std::string modelQuote(std::string_view text);
