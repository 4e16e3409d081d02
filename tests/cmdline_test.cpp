// SPDX-License-Identifier: MIT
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
    EXPECT_SAME_BYTES(r.out,
                      header(oneEmpty ? std::vector<std::string>{""} : std::vector<std::string>{}) + kTooFewArguments);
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
    std::vector<std::string> argv = probeCommand(c.id);
    Outcome r = run(argv, Shim());
    EXPECT_SAME_BYTES(r.out, header(argv) + kBadPid + c.error);
    EXPECT_EQ(r.status, 0);
    // No pause, no signal, no poll, no start.
    EXPECT_SAME_ELEMENTS(shimLog(), {});
    EXPECT_FALSE(probeReport().present);
}

const Rejected kSyntax[] = {
    {"", invalidSyntax(R"("")")},
    {"+", invalidSyntax(R"("+")")},
    {"-", invalidSyntax(R"("-")")},
    {"+-1", invalidSyntax(R"("+-1")")},
    {"--1", invalidSyntax(R"("--1")")},
    {" 1", invalidSyntax(R"(" 1")")},
    {"1 ", invalidSyntax(R"("1 ")")},
    {"12a", invalidSyntax(R"("12a")")},
    {"0x10", invalidSyntax(R"("0x10")")},
    {"0b1", invalidSyntax(R"("0b1")")},
    {"1_000", invalidSyntax(R"("1_000")")},
    {"1,000", invalidSyntax(R"("1,000")")},
    {"1e3", invalidSyntax(R"("1e3")")},
    {"\xd9\xa1\xd9\xa2", invalidSyntax("\"\xd9\xa1\xd9\xa2\"")},  // Arabic-Indic digits
    {"1x99999999999999999999", invalidSyntax(R"("1x99999999999999999999")")},
    {"18446744073709551615x", invalidSyntax(R"("18446744073709551615x")")},  // 2^64 - 1 does not overflow
};
INSTANTIATE_TEST_SUITE_P(Syntax, RejectedId, ::testing::ValuesIn(kSyntax));

const Rejected kRange[] = {
    {"18446744073709551616", outOfRange(R"("18446744073709551616")")},    // 2^64
    {"99999999999999999999x", outOfRange(R"("99999999999999999999x")")},  // overflow comes first
    {"18446744073709551616 ", outOfRange(R"("18446744073709551616 ")")},
    {"-99999999999999999999", outOfRange(R"("-99999999999999999999")")},
    {"18446744073709551615", outOfRange(R"("18446744073709551615")")},  // fits 64 unsigned bits only
    {"9223372036854775808", outOfRange(R"("9223372036854775808")")},
    {"+9223372036854775808", outOfRange(R"("+9223372036854775808")")},
    {"-9223372036854775809", outOfRange(R"("-9223372036854775809")")},
};
INSTANTIATE_TEST_SUITE_P(Range, RejectedId, ::testing::ValuesIn(kRange));

// The quoting of the id in the error text, byte for byte.
const Rejected kQuoting[] = {
    {"a\"b", invalidSyntax(R"("a\"b")")},
    {"a\\b", invalidSyntax(R"("a\\b")")},
    {"\a\b\f\n\r\t\v", invalidSyntax(R"("\a\b\f\n\r\t\v")")},
    {"\x01\x1b\x1f\x7f", invalidSyntax(R"("\x01\x1b\x1f\x7f")")},
    {" ~", invalidSyntax(R"(" ~")")},
    {"\xff", invalidSyntax(R"("\xff")")},
    {"\x80z", invalidSyntax(R"("\x80z")")},                        // lone continuation byte
    {"\xc0\x80", invalidSyntax(R"("\xc0\x80")")},                  // overlong NUL
    {"\xe0\x80\xaf", invalidSyntax(R"("\xe0\x80\xaf")")},          // overlong slash
    {"\xf0\x8f\xbf\xbf", invalidSyntax(R"("\xf0\x8f\xbf\xbf")")},  // overlong U+FFFF
    {"\xed\xa0\x80", invalidSyntax(R"("\xed\xa0\x80")")},          // surrogate
    {"\xe2\x82", invalidSyntax(R"("\xe2\x82")")},                  // cut short
    {"\xe2\x82z", invalidSyntax(R"("\xe2\x82z")")},
    {"\xf4\x90\x80\x80", invalidSyntax(R"("\xf4\x90\x80\x80")")},  // above U+10FFFF
    {"\xf5\x80", invalidSyntax(R"("\xf5\x80")")},
    {"é中€😀e\xcc\x81", invalidSyntax("\"é中€😀e\xcc\x81\"")},  // letters, symbols, a mark
    {"\xef\xbf\xbd", invalidSyntax("\"\xef\xbf\xbd\"")},      // a well-formed U+FFFD is a symbol
    {"\xc2\x85", invalidSyntax(R"("\u0085")")},               // C1 control
    {"\xc2\xa0", invalidSyntax(R"("\u00a0")")},               // no-break space
    {"\xe3\x80\x80", invalidSyntax(R"("\u3000")")},           // ideographic space
    {"\xc2\xad", invalidSyntax(R"("\u00ad")")},               // soft hyphen, a format character
    {"\xe2\x80\x8b", invalidSyntax(R"("\u200b")")},
    {"\xe2\x80\xa8", invalidSyntax(R"("\u2028")")},          // line separator
    {"\xee\x80\x80", invalidSyntax(R"("\ue000")")},          // private use
    {"\xcd\xb8", invalidSyntax(R"("\u0378")")},              // unassigned
    {"\xf3\xa0\x80\x81", invalidSyntax(R"("\U000e0001")")},  // language tag
    {"\xf4\x8f\xbf\xbf", invalidSyntax(R"("\U0010ffff")")},
    {"\xf0\x9f\x98\x80\xff", invalidSyntax("\"😀\\xff\"")},
};
INSTANTIATE_TEST_SUITE_P(Quoting, RejectedId, ::testing::ValuesIn(kQuoting));

}  // namespace
