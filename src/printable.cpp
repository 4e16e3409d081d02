// SPDX-License-Identifier: MIT
#include "printable.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {
#include "printable_table.inc"
}  // namespace

bool isPrintable(char32_t codePoint) {
    if (codePoint == U' ') return true;
    // The first range whose upper end is not below the code point.
    const auto* range = std::lower_bound(std::begin(kPrintableRanges), std::end(kPrintableRanges), codePoint,
                                         [](const std::uint32_t(&r)[2], char32_t cp) { return r[1] < cp; });
    return range != std::end(kPrintableRanges) && (*range)[0] <= codePoint;
}

std::string_view unicodeVersion() { return kUnicodeVersion; }
