// SPDX-License-Identifier: MIT
#include "decimal.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "quote.hpp"

ConversionError::ConversionError(std::string_view input, std::string_view reason) : text_(reason), failed_(true) {
    constexpr std::string_view kName = "parseInt64: parsing ";
    constexpr std::string_view kBeforeReason = ": ";
    std::size_t size = kName.size() + quotedSize(input) + kBeforeReason.size() + reason.size();
    owned_ = static_cast<char*>(std::malloc(size));
    if (owned_ == nullptr) return;
    char* at = owned_;
    std::memcpy(at, kName.data(), kName.size());
    at += kName.size();
    at += quoteInto(input, at);
    std::memcpy(at, kBeforeReason.data(), kBeforeReason.size());
    at += kBeforeReason.size();
    std::memcpy(at, reason.data(), reason.size());
    text_ = {owned_, size};
}

ConversionError::ConversionError(ConversionError&& other) noexcept
    : owned_(std::exchange(other.owned_, nullptr)),
      text_(std::exchange(other.text_, {})),
      failed_(std::exchange(other.failed_, false)) {}

ConversionError& ConversionError::operator=(ConversionError&& other) noexcept {
    if (this != &other) {
        std::free(owned_);
        owned_ = std::exchange(other.owned_, nullptr);
        text_ = std::exchange(other.text_, {});
        failed_ = std::exchange(other.failed_, false);
    }
    return *this;
}

ConversionError::~ConversionError() { std::free(owned_); }

namespace {

ParsedInt64 rejected(std::string_view text, std::string_view reason) { return {0, ConversionError(text, reason)}; }

}  // namespace

ParsedInt64 parseInt64(std::string_view text) {
    constexpr std::uint64_t kUnsignedMax = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t kSignedMax = std::numeric_limits<std::int64_t>::max();

    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return rejected(text, "invalid syntax");

    // Read left to right; whichever of a non-digit or an overflow comes first decides.
    std::uint64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return rejected(text, "invalid syntax");
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (kUnsignedMax - digit) / 10) return rejected(text, "value out of range");
        magnitude = magnitude * 10 + digit;
    }

    if (magnitude > kSignedMax + (negative ? 1 : 0)) return rejected(text, "value out of range");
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
