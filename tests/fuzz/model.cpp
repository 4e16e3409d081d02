// SPDX-License-Identifier: MIT
#include "model.hpp"

#include <utility>

namespace {

std::vector<bool> printable;

bool modelIsPrintable(std::uint32_t cp) { return cp < printable.size() && printable[cp]; }

// Magnitudes as decimal strings without leading zeros: longer is larger, and
// equal lengths compare as text.
bool greater(const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a > b; }

std::string hex(std::uint32_t value, int digits) {
    static const char* h = "0123456789abcdef";
    std::string out;
    for (int i = digits - 1; i >= 0; --i) out += h[(value >> (4 * i)) & 15];
    return out;
}

#ifdef PARSE_FUZZ_PLANTED_DIFFERENCE
// Wrong on purpose, for the check that a difference fails the suite: 2^64 - 1
// followed by a non-digit, a seed, is then out of range.
constexpr const char* kMagnitudeLimit = "18446744073709551614";
#else
constexpr const char* kMagnitudeLimit = "18446744073709551615";  // 2^64 - 1
#endif

}  // namespace

std::string modelQuote(std::string_view s) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t need = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
        std::uint32_t cp = need == 1 ? b0 : need == 2 ? (b0 & 0x1f) : need == 3 ? (b0 & 0x0f) : (b0 & 0x07);
        bool valid = need != 0 && i + need <= s.size();
        for (std::size_t k = 1; valid && k < need; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            valid = (b >> 6) == 2;
            cp = (cp << 6) | (b & 0x3f);
        }
        static const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid) valid = cp >= minimum[need] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
        if (!valid) {
            out += "\\x" + hex(b0, 2);
            i += 1;
            continue;
        }
        std::string original(s.substr(i, need));
        i += need;
        if (cp == '"' || cp == '\\') out += "\\" + original;
        else if (cp == ' ' || modelIsPrintable(cp)) out += original;
        else if (cp == 7) out += "\\a";
        else if (cp == 8) out += "\\b";
        else if (cp == 12) out += "\\f";
        else if (cp == 10) out += "\\n";
        else if (cp == 13) out += "\\r";
        else if (cp == 9) out += "\\t";
        else if (cp == 11) out += "\\v";
        else if (cp < 0x20 || cp == 0x7f) out += "\\x" + hex(cp, 2);
        else if (cp <= 0xffff) out += "\\u" + hex(cp, 4);
        else out += "\\U" + hex(cp, 8);
    }
    return out + "\"";
}

void setPrintable(std::vector<bool> graphic) { printable = std::move(graphic); }

ModelResult modelParse(std::string_view text) {
    auto fail = [](const char* reason) { return ModelResult{true, 0, reason}; };
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty()) return fail("invalid syntax");
    std::string magnitude;  // no leading zeros
    for (char c : rest) {
        if (c < '0' || c > '9') return fail("invalid syntax");
        if (!(magnitude.empty() && c == '0')) magnitude += c;
        if (greater(magnitude, kMagnitudeLimit)) return fail("value out of range");
    }
    if (greater(magnitude, negative ? "9223372036854775808" : "9223372036854775807")) return fail("value out of range");
    __int128 value = 0;
    for (char c : magnitude) value = value * 10 + (c - '0');
    return {false, static_cast<std::int64_t>(negative ? -value : value), ""};
}
