// SPDX-License-Identifier: MIT
#pragma once
// Conversion between signed decimal text and 64-bit integers.

#include <cstdint>
#include <string_view>

struct [[nodiscard]] ParsedInt64 {
    std::int64_t value = 0;
    std::string_view reason;  // why the text was rejected; empty when it was accepted
    bool failed() const { return !reason.empty(); }
};

// Accepts an optional sign and ASCII digits only; a rejected text gives the
// reason "invalid syntax" or "value out of range". Nothing is allocated.
ParsedInt64 parseInt64(std::string_view text);

// The decimal text of a value, held in place: writing a number allocates
// nothing.
class DecimalText {
public:
    explicit DecimalText(std::int64_t value);
    std::string_view view() const { return {digits_ + first_, sizeof digits_ - first_}; }

private:
    char digits_[20];  // the smallest value, sign included, takes 20
    std::size_t first_ = sizeof digits_;
};
