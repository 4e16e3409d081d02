// SPDX-License-Identifier: MIT
// The generated table against the Unicode Character Database itself, for
// every code point.

#include <gtest/gtest.h>

#include "printable.hpp"
#include "unicode_data.hpp"

namespace {

constexpr char32_t kCodePoints = 0x110000;

TEST(Printable, AgreesWithTheUnicodeDatabaseForEveryCodePoint) {
    UnicodeDatabase database = loadUnicodeDatabase(unicodeVersion());
    if (!database.notComparable.empty()) GTEST_SKIP() << database.notComparable;
    int differences = 0;
    for (char32_t cp = 0; cp < kCodePoints; ++cp) {
        bool expected = cp == U' ' || database.graphic[cp];
        if (isPrintable(cp) != expected && ++differences <= 10) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << ": table says " << isPrintable(cp);
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_FALSE(isPrintable(kCodePoints));
}

}  // namespace
