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
        SCOPED_TRACE("arguments " + listed(args));
        std::vector<std::string> argv = {relauncherPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        Outcome r = run(argv);
        EXPECT_SAME_BYTES(r.out, header(argv) + kTooFewArguments);
        EXPECT_EQ(r.status, 0);
    }
}

// Linux turns an empty argument vector into one empty argument.
TEST_F(CommandLine, EmptyArgumentVectorIsReportedThenRejected) {
    Options options;
    options.emptyArgv = true;
    Outcome r = run({relauncherPath()}, options);
    const bool oneEmpty = r.out.rfind(header({""}), 0) == 0;  // older kernels pass none
    EXPECT_SAME_BYTES(r.out, header(oneEmpty ? std::vector<std::string>{""} : std::vector<std::string>{}) +
                                 kTooFewArguments);
    EXPECT_EQ(r.status, 0);
}

struct Rejected {
    std::string id;
    std::string error;  // the text after "err:"
};

void PrintTo(const Rejected& c, std::ostream* out) { *out << "id " << inQuotes(c.id); }

class RejectedId : public Sandbox, public ::testing::WithParamInterface<Rejected> {};

TEST_P(RejectedId, EndsTheRunWithTheConversionError) {
    const Rejected& c = GetParam();
    std::vector<std::string> argv = {relauncherPath(), probePath(), c.id, "x"};
    Outcome r = run(argv, Shim());
    EXPECT_SAME_BYTES(r.out, header(argv) + kBadPid + c.error);
    EXPECT_EQ(r.status, 0);
    // No pause, no signal, no poll, no start.
    EXPECT_SAME_ELEMENTS(shimLog(), {});
    EXPECT_FALSE(probeReport().present);
}

INSTANTIATE_TEST_SUITE_P(Syntax, RejectedId, ::testing::Values(
    Rejected{"", invalidSyntax(R"("")")},
    Rejected{"+", invalidSyntax(R"("+")")},
    Rejected{"-", invalidSyntax(R"("-")")},
    Rejected{"+-1", invalidSyntax(R"("+-1")")},
    Rejected{"--1", invalidSyntax(R"("--1")")},
    Rejected{" 1", invalidSyntax(R"(" 1")")},
    Rejected{"1 ", invalidSyntax(R"("1 ")")},
    Rejected{"12a", invalidSyntax(R"("12a")")},
    Rejected{"0x10", invalidSyntax(R"("0x10")")},
    Rejected{"0b1", invalidSyntax(R"("0b1")")},
    Rejected{"1_000", invalidSyntax(R"("1_000")")},
    Rejected{"1,000", invalidSyntax(R"("1,000")")},
    Rejected{"1e3", invalidSyntax(R"("1e3")")},
    Rejected{"\xd9\xa1\xd9\xa2", invalidSyntax("\"\xd9\xa1\xd9\xa2\"")},  // Arabic-Indic digits
    Rejected{"1x99999999999999999999", invalidSyntax(R"("1x99999999999999999999")")}));

INSTANTIATE_TEST_SUITE_P(Range, RejectedId, ::testing::Values(
    Rejected{"18446744073709551616", outOfRange(R"("18446744073709551616")")},    // 2^64
    Rejected{"99999999999999999999x", outOfRange(R"("99999999999999999999x")")},  // overflow comes first
    Rejected{"18446744073709551616 ", outOfRange(R"("18446744073709551616 ")")},
    Rejected{"-99999999999999999999", outOfRange(R"("-99999999999999999999")")},
    Rejected{"18446744073709551615", outOfRange(R"("18446744073709551615")")},    // fits 64 unsigned bits only
    Rejected{"9223372036854775808", outOfRange(R"("9223372036854775808")")},
    Rejected{"+9223372036854775808", outOfRange(R"("+9223372036854775808")")},
    Rejected{"-9223372036854775809", outOfRange(R"("-9223372036854775809")")}));

// The quoting of the id in the error text, byte for byte.
INSTANTIATE_TEST_SUITE_P(Quoting, RejectedId, ::testing::Values(
    Rejected{"a\"b", invalidSyntax(R"("a\"b")")},
    Rejected{"a\\b", invalidSyntax(R"("a\\b")")},
    Rejected{"\a\b\f\n\r\t\v", invalidSyntax(R"("\a\b\f\n\r\t\v")")},
    Rejected{"\x01\x1b\x1f\x7f", invalidSyntax(R"("\x01\x1b\x1f\x7f")")},
    Rejected{" ~", invalidSyntax(R"(" ~")")},
    Rejected{"\xff", invalidSyntax(R"("\xff")")},
    Rejected{"\x80z", invalidSyntax(R"("\x80z")")},                   // lone continuation byte
    Rejected{"\xc0\x80", invalidSyntax(R"("\xc0\x80")")},             // overlong NUL
    Rejected{"\xe0\x80\xaf", invalidSyntax(R"("\xe0\x80\xaf")")},     // overlong slash
    Rejected{"\xed\xa0\x80", invalidSyntax(R"("\xed\xa0\x80")")},     // surrogate
    Rejected{"\xe2\x82", invalidSyntax(R"("\xe2\x82")")},             // cut short
    Rejected{"\xe2\x82z", invalidSyntax(R"("\xe2\x82z")")},
    Rejected{"\xf4\x90\x80\x80", invalidSyntax(R"("\xf4\x90\x80\x80")")},  // above U+10FFFF
    Rejected{"\xf5\x80", invalidSyntax(R"("\xf5\x80")")},
    Rejected{"é中€😀e\xcc\x81", invalidSyntax("\"é中€😀e\xcc\x81\"")},  // letters, symbols, a mark
    Rejected{"\xef\xbf\xbd", invalidSyntax("\"\xef\xbf\xbd\"")},      // a well-formed U+FFFD is a symbol
    Rejected{"\xc2\x85", invalidSyntax(R"("\u0085")")},               // C1 control
    Rejected{"\xc2\xa0", invalidSyntax(R"("\u00a0")")},               // no-break space
    Rejected{"\xe3\x80\x80", invalidSyntax(R"("\u3000")")},           // ideographic space
    Rejected{"\xc2\xad", invalidSyntax(R"("\u00ad")")},               // soft hyphen, a format character
    Rejected{"\xe2\x80\x8b", invalidSyntax(R"("\u200b")")},
    Rejected{"\xe2\x80\xa8", invalidSyntax(R"("\u2028")")},           // line separator
    Rejected{"\xee\x80\x80", invalidSyntax(R"("\ue000")")},           // private use
    Rejected{"\xcd\xb8", invalidSyntax(R"("\u0378")")},               // unassigned
    Rejected{"\xf3\xa0\x80\x81", invalidSyntax(R"("\U000e0001")")},   // language tag
    Rejected{"\xf4\x8f\xbf\xbf", invalidSyntax(R"("\U0010ffff")")},
    Rejected{"\xf0\x9f\x98\x80\xff", invalidSyntax("\"😀\\xff\"")}));

}  // namespace
