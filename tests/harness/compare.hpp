// SPDX-License-Identifier: MIT
#pragma once
// Comparisons that say where two results part: the first differing byte of
// two texts, or the first differing element of two lists, with what comes
// before and after it, non-printable bytes written out as escapes.
//
//   EXPECT_SAME_BYTES(r.out, header(argv) + kTooFewArguments);

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

// The text with every byte that would not show on a terminal escaped: \n,
// \t, \r, a backslash as \\, other bytes as \xNN. Well-formed UTF-8 stays as
// it is where the relauncher's quoting would keep it, except for the common
// combining marks: spaces, controls and format characters are escaped.
std::string visible(std::string_view text);
// The same in double quotes, a double quote inside escaped too.
std::string inQuotes(std::string_view text);

// A list of texts as {"a", "b"}, each made visible, a long one cut short
// with its length: to name the case a loop is at.
std::string listed(const std::vector<std::string>& texts);

// Predicate formatters for EXPECT_PRED_FORMAT2.
::testing::AssertionResult sameBytes(const char* actualExpression, const char* expectedExpression,
                                     std::string_view actual, std::string_view expected);
::testing::AssertionResult sameElements(const char* actualExpression, const char* expectedExpression,
                                        const std::vector<std::string>& actual,
                                        const std::vector<std::string>& expected);

#define EXPECT_SAME_BYTES(actual, expected) EXPECT_PRED_FORMAT2(sameBytes, actual, expected)
#define ASSERT_SAME_BYTES(actual, expected) ASSERT_PRED_FORMAT2(sameBytes, actual, expected)
#define EXPECT_SAME_ELEMENTS(actual, expected) EXPECT_PRED_FORMAT2(sameElements, actual, expected)
#define ASSERT_SAME_ELEMENTS(actual, expected) ASSERT_PRED_FORMAT2(sameElements, actual, expected)
