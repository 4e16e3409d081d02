// SPDX-License-Identifier: MIT
#include "compare.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "printable.hpp"
#include "utf8.hpp"

namespace {

constexpr std::size_t kContext = 40;  // bytes shown on each side of a difference

bool isContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// Shown as it is: what the relauncher's quoting shows as it is, but for
// the combining marks and variation selectors most often met, which join
// the character before them. The helper only shows texts and decides no
// test, so it reads UTF-8 and printability as the program does; when the
// table itself is wrong, the offset and the lengths still tell.
bool showsAsItself(char32_t cp) {
    return isPrintable(cp) && !(cp >= 0x300 && cp <= 0x36f) && !(cp >= 0xfe00 && cp <= 0xfe0f);
}

std::string hexByte(unsigned char byte) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    return escape;
}

// Where a window around a byte should start and end so as not to cut a
// character in two.
std::size_t characterStart(std::string_view text, std::size_t at) {
    for (int k = 0; k < 3 && at > 0 && at < text.size() && isContinuation(static_cast<unsigned char>(text[at])); ++k)
        --at;
    return at;
}

// What leads up to the byte at, and what follows from it, marking the cuts.
std::string before(std::string_view text, std::size_t at) {
    std::size_t from = characterStart(text, at > kContext ? at - kContext : 0);
    return (from > 0 ? "…" : "") + visible(text.substr(from, at - from));
}
std::string after(std::string_view text, std::size_t at) {
    if (at >= text.size()) return "(ends here)";
    std::size_t to = std::min(characterStart(text, at + kContext), text.size());
    return visible(text.substr(at, to - at)) + (to < text.size() ? "…" : "");
}

}  // namespace

std::string visible(std::string_view text) {
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        auto byte = static_cast<unsigned char>(text[at]);
        Decoded d = byte >= 0x80 ? decodeUtf8(text.substr(at)) : Decoded{0, 0};
        if (d.length > 0 && showsAsItself(d.codePoint)) {
            shown.append(text.substr(at, d.length));
            at += d.length;
            continue;
        }
        switch (byte) {
            case '\n': shown += "\\n"; break;
            case '\t': shown += "\\t"; break;
            case '\r': shown += "\\r"; break;
            case '\\': shown += "\\\\"; break;
            default:
                if (byte >= 0x20 && byte < 0x7f) shown += static_cast<char>(byte);
                else shown += hexByte(byte);
        }
        ++at;
    }
    return shown;
}

std::string inQuotes(std::string_view text) {
    std::string shown = "\"";
    for (std::size_t from = 0; from <= text.size();) {
        std::size_t quote = std::min(text.find('"', from), text.size());
        shown += visible(text.substr(from, quote - from));
        if (quote < text.size()) shown += "\\\"";
        from = quote + 1;
    }
    return shown + "\"";
}

std::string listed(const std::vector<std::string>& texts) {
    std::string shown = "{";
    for (const std::string& text : texts) {
        if (shown.size() > 1) shown += ", ";
        if (text.size() <= kContext) {
            shown += inQuotes(text);
        } else {
            std::size_t cut = characterStart(text, kContext);
            shown += inQuotes(text.substr(0, cut)) + "… (" + std::to_string(text.size()) + " bytes)";
        }
    }
    return shown + "}";
}

::testing::AssertionResult sameBytes(const char* actualExpression, const char* expectedExpression,
                                     std::string_view actual, std::string_view expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    // Both texts agree before the character the difference falls in.
    std::size_t split = characterStart(actual.size() > at ? actual : expected, at);
    std::string_view common = actual.substr(0, at);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(common.begin(), common.end(), '\n'));
    std::size_t lineStart = common.rfind('\n');
    std::size_t offsetInLine = at - (lineStart == std::string_view::npos ? 0 : lineStart + 1);
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << actualExpression << " and " << expectedExpression << " differ at offset " << at;
    failure << " (line " << line << ", offset " << offsetInLine << "); ";
    failure << actual.size() << " bytes against " << expected.size() << "\n";
    return failure << "   before: " << before(actual, split) << "\n"
                   << "   actual: " << after(actual, split) << "\n"
                   << " expected: " << after(expected, split);
}

::testing::AssertionResult sameElements(const char* actualExpression, const char* expectedExpression,
                                        const std::vector<std::string>& actual,
                                        const std::vector<std::string>& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    auto element = [&](const std::vector<std::string>& list) {
        return at < list.size() ? inQuotes(list[at]) : std::string("(ends here)");
    };
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << actualExpression << " and " << expectedExpression << " differ at element " << at << "; ";
    failure << actual.size() << " elements against " << expected.size() << "\n";
    if (at > 0) failure << "   before: " << inQuotes(actual[at - 1]) << "\n";
    return failure << "   actual: " << element(actual) << "\n"
                   << " expected: " << element(expected);
}
