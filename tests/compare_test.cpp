// SPDX-License-Identifier: MIT
// The comparison helper's failure messages point at the right byte.

#include <gtest/gtest.h>

#include "compare.hpp"

namespace {

std::string messageOf(std::string_view actual, std::string_view expected) {
    return sameBytes("a", "e", actual, expected).message();
}

TEST(SameBytes, NamesTheFirstDifferenceWithItsLine) {
    const std::string message = messageOf("one\ntwo\nthree", "one\ntwo\nthrice");
    EXPECT_EQ(message,
              "a and e differ at offset 11 (line 3, offset 3); 13 bytes against 14\n"
              "   before: one\\ntwo\\nthr\n"
              "   actual: ee\n"
              " expected: ice");
}

TEST(SameBytes, SplitsBeforeACharacterTheTextsShareTheFirstBytesOf) {
    // 错 and 传 share no byte, 数 (e6 95 b0) and 文 (e6 96 87) share the first.
    const std::string message = messageOf("参数", "参文");
    EXPECT_NE(message.find("differ at offset 4 (line 1, offset 4)"), std::string::npos) << message;
    EXPECT_NE(message.find("   before: 参\n   actual: 数\n expected: 文"), std::string::npos) << message;
}

TEST(SameBytes, SaysWhichTextEndsFirst) {
    const std::string message = messageOf("args[1]=[x]\n", "args[1]=[x]\n错误参数");
    EXPECT_NE(message.find("   actual: (ends here)\n expected: 错误参数"), std::string::npos) << message;
}

TEST(SameBytes, ShowsLongTextsOnlyAroundTheDifference) {
    std::string actual(1000, 'a');
    std::string expected = actual;
    expected[500] = 'b';
    const std::string message = messageOf(actual, expected);
    EXPECT_NE(message.find("differ at offset 500"), std::string::npos) << message;
    EXPECT_NE(message.find("   before: …" + std::string(40, 'a') + "\n"), std::string::npos) << message;
    EXPECT_NE(message.find(" expected: b" + std::string(39, 'a') + "…"), std::string::npos) << message;
}

TEST(SameBytes, EqualTextsPass) { EXPECT_TRUE(sameBytes("a", "e", "错误参数", "错误参数")); }

TEST(Visible, EscapesWhatATerminalWouldHideOrMisread) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain text", "plain text"},
        {"\n\t\r\\", "\\n\\t\\r\\\\"},
        {std::string("\0\x01\x1b\x7f", 4), "\\x00\\x01\\x1b\\x7f"},
        {"\xff\x80", "\\xff\\x80"},  // not UTF-8
        {"\xc0\x80", "\\xc0\\x80"},  // overlong
        {"\xe2\x82", "\\xe2\\x82"},  // cut short
        {"命令行 é€😀", "命令行 é€😀"},
        {"\xc2\xa0\xe3\x80\x80", "\\xc2\\xa0\\xe3\\x80\\x80"},           // no-break and ideographic space
        {"e\xcc\x81", "e\\xcc\\x81"},                                    // a combining mark
        {"\xe2\x80\x8b\xef\xbb\xbf", "\\xe2\\x80\\x8b\\xef\\xbb\\xbf"},  // zero width, byte order mark
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(visible(c.text), c.shown);
    }
}

TEST(Listed, ShowsEveryTextAndCutsLongOnes) {
    EXPECT_EQ(listed({}), "{}");
    EXPECT_EQ(listed({"app", "", "a\nb"}), R"({"app", "", "a\nb"})");
    EXPECT_EQ(listed({std::string(70000, 'p')}), "{\"" + std::string(40, 'p') + "\"… (70000 bytes)}");
    EXPECT_EQ(inQuotes(R"(a"b\c)"), R"("a\"b\\c")");
}

TEST(SameElements, NamesTheFirstDifferingElement) {
    const std::string message =
        sameElements("a", "e", {"pin 7", "pause 2", "poll"}, {"pin 7", "pause 2", "signal 7 9", "poll"}).message();
    EXPECT_EQ(message,
              "a and e differ at element 2; 3 elements against 4\n"
              "   before: \"pause 2\"\n"
              "   actual: \"poll\"\n"
              " expected: \"signal 7 9\"");
}

}  // namespace
