// The command line: what is reported, and what is rejected before anything
// is signalled.

#include "sandbox.hpp"

namespace {

using CommandLine = Sandbox;

TEST_F(CommandLine, TooFewArgumentsAreReportedThenRejected) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"app"},
        {"app", "123"},
        {"", ""},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {relauncherPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        Outcome r = run(argv);
        EXPECT_EQ(r.out, header(argv) + "错误参数") << args.size() << " arguments";
        EXPECT_EQ(r.status, 0);
    }
}

// Linux turns an empty argument vector into one empty argument.
TEST_F(CommandLine, EmptyArgumentVectorIsReportedThenRejected) {
    Options options;
    options.init = {"--empty-argv", "1"};
    Outcome r = run({relauncherPath()}, options);
    EXPECT_TRUE(r.out == header({}) + "错误参数" || r.out == header({""}) + "错误参数") << r.out;
    EXPECT_EQ(r.status, 0);
}

struct Rejected {
    std::string id;
    std::string error;  // the text after "err:"
};

class RejectedId : public Sandbox, public ::testing::WithParamInterface<Rejected> {};

TEST_P(RejectedId, EndsTheRunWithTheConversionError) {
    const Rejected& c = GetParam();
    std::vector<std::string> argv = {relauncherPath(), probePath(), c.id, "x"};
    Options options;
    options.shim = true;
    Outcome r = run(argv, options);
    EXPECT_EQ(r.out, header(argv) + "传入了错误的pid, err:" + c.error);
    EXPECT_EQ(r.status, 0);
    // No pause, no signal, no poll, no start.
    EXPECT_EQ(shimLog(), std::vector<std::string>{});
    EXPECT_FALSE(probeReport().present);
}

std::string syntax(const std::string& quoted) { return "parseInt64: parsing " + quoted + ": invalid syntax"; }
std::string range(const std::string& quoted) { return "parseInt64: parsing " + quoted + ": value out of range"; }

INSTANTIATE_TEST_SUITE_P(Syntax, RejectedId, ::testing::Values(
    Rejected{"", syntax(R"("")")},
    Rejected{"+", syntax(R"("+")")},
    Rejected{"-", syntax(R"("-")")},
    Rejected{"+-1", syntax(R"("+-1")")},
    Rejected{"--1", syntax(R"("--1")")},
    Rejected{" 1", syntax(R"(" 1")")},
    Rejected{"1 ", syntax(R"("1 ")")},
    Rejected{"12a", syntax(R"("12a")")},
    Rejected{"0x10", syntax(R"("0x10")")},
    Rejected{"0b1", syntax(R"("0b1")")},
    Rejected{"1_000", syntax(R"("1_000")")},
    Rejected{"1,000", syntax(R"("1,000")")},
    Rejected{"1e3", syntax(R"("1e3")")},
    Rejected{"\xd9\xa1\xd9\xa2", syntax("\"\xd9\xa1\xd9\xa2\"")},  // Arabic-Indic digits
    Rejected{"1x99999999999999999999", syntax(R"("1x99999999999999999999")")}));

INSTANTIATE_TEST_SUITE_P(Range, RejectedId, ::testing::Values(
    Rejected{"18446744073709551616", range(R"("18446744073709551616")")},    // 2^64
    Rejected{"99999999999999999999x", range(R"("99999999999999999999x")")},  // overflow comes first
    Rejected{"18446744073709551616 ", range(R"("18446744073709551616 ")")},
    Rejected{"-99999999999999999999", range(R"("-99999999999999999999")")},
    Rejected{"18446744073709551615", range(R"("18446744073709551615")")},    // fits 64 unsigned bits only
    Rejected{"9223372036854775808", range(R"("9223372036854775808")")},
    Rejected{"+9223372036854775808", range(R"("+9223372036854775808")")},
    Rejected{"-9223372036854775809", range(R"("-9223372036854775809")")}));

// The quoting of the id in the error text, byte for byte.
INSTANTIATE_TEST_SUITE_P(Quoting, RejectedId, ::testing::Values(
    Rejected{"a\"b", syntax(R"("a\"b")")},
    Rejected{"a\\b", syntax(R"("a\\b")")},
    Rejected{"\a\b\f\n\r\t\v", syntax(R"("\a\b\f\n\r\t\v")")},
    Rejected{"\x01\x1b\x1f\x7f", syntax(R"("\x01\x1b\x1f\x7f")")},
    Rejected{" ~", syntax(R"(" ~")")},
    Rejected{"\xff", syntax(R"("\xff")")},
    Rejected{"\x80z", syntax(R"("\x80z")")},                   // lone continuation byte
    Rejected{"\xc0\x80", syntax(R"("\xc0\x80")")},             // overlong NUL
    Rejected{"\xe0\x80\xaf", syntax(R"("\xe0\x80\xaf")")},     // overlong slash
    Rejected{"\xed\xa0\x80", syntax(R"("\xed\xa0\x80")")},     // surrogate
    Rejected{"\xe2\x82", syntax(R"("\xe2\x82")")},             // cut short
    Rejected{"\xe2\x82z", syntax(R"("\xe2\x82z")")},
    Rejected{"\xf4\x90\x80\x80", syntax(R"("\xf4\x90\x80\x80")")},  // above U+10FFFF
    Rejected{"\xf5\x80", syntax(R"("\xf5\x80")")},
    Rejected{"é中€😀e\xcc\x81", syntax("\"é中€😀e\xcc\x81\"")},  // letters, symbols, a mark
    Rejected{"\xef\xbf\xbd", syntax("\"\xef\xbf\xbd\"")},      // a well-formed U+FFFD is a symbol
    Rejected{"\xc2\x85", syntax(R"("\u0085")")},               // C1 control
    Rejected{"\xc2\xa0", syntax(R"("\u00a0")")},               // no-break space
    Rejected{"\xe3\x80\x80", syntax(R"("\u3000")")},           // ideographic space
    Rejected{"\xc2\xad", syntax(R"("\u00ad")")},               // soft hyphen, a format character
    Rejected{"\xe2\x80\x8b", syntax(R"("\u200b")")},
    Rejected{"\xe2\x80\xa8", syntax(R"("\u2028")")},           // line separator
    Rejected{"\xee\x80\x80", syntax(R"("\ue000")")},           // private use
    Rejected{"\xcd\xb8", syntax(R"("\u0378")")},               // unassigned
    Rejected{"\xf3\xa0\x80\x81", syntax(R"("\U000e0001")")},   // language tag
    Rejected{"\xf4\x8f\xbf\xbf", syntax(R"("\U0010ffff")")},
    Rejected{"\xf0\x9f\x98\x80\xff", syntax("\"😀\\xff\"")}));

}  // namespace
