// SPDX-License-Identifier: MIT
// The generated table against the Unicode Character Database itself, for
// every code point.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "printable.hpp"

namespace {

constexpr char32_t kCodePoints = 0x110000;
const char* const kUnicodeData = "/usr/share/unicode/UnicodeData.txt";

// Letters, marks, numbers, punctuation and symbols, straight from the data
// file; ranges come as a "<..., First>" line followed by a "<..., Last>" line.
std::vector<bool> printableFromDatabase(std::ifstream& data) {
    std::vector<bool> printable(kCodePoints, false);
    long first = -1;
    for (std::string line; std::getline(data, line);) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, ';');) fields.push_back(field);
        long cp = std::stol(fields.at(0), nullptr, 16);
        const std::string& name = fields.at(1);
        char major = fields.at(2).at(0);
        if (name.find(", First>") != std::string::npos) {
            first = cp;
            continue;
        }
        long from = name.find(", Last>") != std::string::npos ? first : cp;
        bool graphic = major == 'L' || major == 'M' || major == 'N' || major == 'P' || major == 'S';
        for (long c = from; c <= cp; ++c) printable[static_cast<std::size_t>(c)] = graphic;
    }
    printable[U' '] = true;
    return printable;
}

TEST(Printable, AgreesWithTheUnicodeDatabaseForEveryCodePoint) {
    std::ifstream data(kUnicodeData);
    if (!data) GTEST_SKIP() << kUnicodeData << " is missing (Debian package unicode-data)";
    std::vector<bool> expected = printableFromDatabase(data);
    int differences = 0;
    for (char32_t cp = 0; cp < kCodePoints; ++cp) {
        if (isPrintable(cp) != expected[cp] && ++differences <= 10) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << ": table says " << isPrintable(cp);
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_FALSE(isPrintable(kCodePoints));
}

}  // namespace
