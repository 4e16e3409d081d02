// SPDX-License-Identifier: MIT
#pragma once
// A second, deliberately plain reading of the conversion and of quoting,
// written apart from the program's: decimal text compared as strings, UTF-8
// decoded first and validated after, printability taken from the Unicode
// Character Database when the fuzzer starts. It must share nothing with
// src/utf8.cpp or the printable table: a model that did would agree with
// their faults, and the fuzzing would prove nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ModelResult {
    bool failed;
    std::int64_t value;
    std::string reason;  // empty when accepted
};

// By code point: general category L, M, N, P or S.
void setPrintable(std::vector<bool> graphic);

ModelResult modelParse(std::string_view text);

std::string modelQuote(std::string_view text);
