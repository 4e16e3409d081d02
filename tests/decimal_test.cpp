// SPDX-License-Identifier: MIT
// Values of accepted ids: the binary only shows them through what it signals.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "decimal.hpp"

namespace {

TEST(ParseInt64, AcceptsSignedDecimalText) {
    const struct {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"+123", 123},
        {"007", 7},
        {"-42", -42},
        {"2147483648", 2147483648LL},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"00000000000000000000000000009", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ParsedInt64 parsed = parseInt64(c.text);
        EXPECT_FALSE(parsed.failed()) << parsed.reason;
        EXPECT_EQ(parsed.value, c.value);
    }
}

}  // namespace
