// SPDX-License-Identifier: MIT
#pragma once
// The Unicode Character Database of the host (Debian package unicode-data),
// read in one place for the tests and the fuzz model, and apart from
// tools/gen_printable_table.py on purpose: the table is checked against the
// database, not against its generator's reading of it. Only a database of
// the table's own Unicode version can be compared with it.

#include <string>
#include <string_view>
#include <vector>

struct UnicodeDatabase {
    // Why it cannot be compared with the table (missing, another version);
    // empty when it can.
    std::string notComparable;
    // By code point, U+0000 to U+10FFFF: general category L, M, N, P or S.
    std::vector<bool> graphic;
};

// Reads the database in $UNICODE_DATA, by default /usr/share/unicode, if it
// is of tableVersion.
UnicodeDatabase loadUnicodeDatabase(std::string_view tableVersion);
