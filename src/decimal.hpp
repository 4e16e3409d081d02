// SPDX-License-Identifier: MIT
#pragma once
// Conversion between signed decimal text and 64-bit integers.

#include <cstdint>
#include <string_view>

// A rejected text: the message to show, "parseInt64: parsing QUOTED: REASON",
// put together on rejection only, in memory of its own (an accepted text
// allocates nothing). Without memory for it, the message is the reason alone.
class ConversionError {
public:
    ConversionError() = default;
    ConversionError(std::string_view input, std::string_view reason);
    ConversionError(ConversionError&& other) noexcept;
    ConversionError& operator=(ConversionError&& other) noexcept;
    ConversionError(const ConversionError&) = delete;
    ConversionError& operator=(const ConversionError&) = delete;
    ~ConversionError();

    bool failed() const { return failed_; }
    std::string_view text() const { return text_; }

private:
    char* owned_ = nullptr;
    std::string_view text_;
    bool failed_ = false;
};

struct [[nodiscard]] ParsedInt64 {
    std::int64_t value = 0;
    ConversionError err;
};

// Accepts an optional sign and ASCII digits only; the error text names the
// conversion, quotes the whole input and gives "invalid syntax" or
// "value out of range".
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
