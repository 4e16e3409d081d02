// SPDX-License-Identifier: MIT
#include "decimal.hpp"

#include <limits>

#include "texts.hpp"

ParsedInt64 parseInt64(std::string_view text) {
    constexpr std::uint64_t kUnsignedMax = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t kSignedMax = std::numeric_limits<std::int64_t>::max();

    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return {0, texts::kInvalidSyntax};

    // Read left to right; whichever of a non-digit or an overflow comes first decides.
    std::uint64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return {0, texts::kInvalidSyntax};
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (kUnsignedMax - digit) / 10) return {0, texts::kOutOfRange};
        magnitude = magnitude * 10 + digit;
    }

    if (magnitude > kSignedMax + (negative ? 1 : 0)) return {0, texts::kOutOfRange};
    // Modular negation is exact here, including for the smallest value.
    std::uint64_t bits = negative ? 0 - magnitude : magnitude;
    return {static_cast<std::int64_t>(bits), {}};
}

DecimalText::DecimalText(std::int64_t value) {
    // The magnitude in unsigned arithmetic: exact for the smallest value too.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        digits_[--first_] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits_[--first_] = '-';
}
