// SPDX-License-Identifier: MIT
// Hostile input and surroundings: huge and binary arguments, empty and huge
// environments, closed standard streams.

#include "rejected.hpp"
#include "sandbox.hpp"

namespace {

using BadInput = Sandbox;

TEST_F(BadInput, MoreThanOneMebibyteOfArgumentsIsReportedExactly) {
    std::vector<std::string> argv = probeCommand();
    for (char c = 'a'; c < 'j'; ++c) argv.push_back(std::string(120000, c));  // Linux caps one at 128 KiB
    Outcome r = run(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(r.out.size(), 1U << 20);
    EXPECT_SAME_BYTES(r.out, header(argv));
    EXPECT_TRUE(probeReport().present);
}

TEST_F(BadInput, BinaryIdIsQuotedByteForByte) {
    const std::string& bytes = kEveryByte.id;
    std::vector<std::string> argv = {relauncherPath(), bytes, bytes, bytes};
    Outcome r = run(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(r.out, header(argv) + kBadPid + invalidSyntax(kEveryByte.quoted));
}

// Ids as long as one argument may be, rejected: quoted whole, as without a
// data limit under one that leaves no room for a copy of the quoted text.
class LongRejectedId : public Sandbox, public ::testing::WithParamInterface<LongFixedId> {};

TEST_P(LongRejectedId, IsQuotedWholeWithoutMemoryForIt) {
    const LongFixedId& c = GetParam();
    const std::string id = c.id();
    std::vector<std::string> argv = probeCommand(id);
    std::vector<std::string> dataLimits = {"unlimited"};
#ifndef RELAUNCHER_SANITIZED_BUILD  // a sanitizer's shadow memory does not fit a data limit
    dataLimits.push_back("409600");
#endif
    for (const std::string& limit : dataLimits) {
        SCOPED_TRACE("data limit " + limit);
        Outcome r = script(R"sh(prlimit --data=$1 "$RELAUNCHER" "$PROBE" "$2" x > out; echo $? > rc)sh", {},
                           {limit, id});
        EXPECT_EQ(readFile("rc"), "0\n");
        EXPECT_SAME_BYTES(readFile("out"), header(argv) + kBadPid + invalidSyntax(c.quoted()));
    }
    EXPECT_FALSE(probeReport().present);
}

// Linux caps one argument at 128 KiB. The quoted forms are four times as
// long as the ids, and escapes and characters cross every piece's end.
INSTANTIATE_TEST_SUITE_P(Ids, LongRejectedId, ::testing::ValuesIn(kLongIds));

TEST_F(BadInput, BinaryPathAndArgumentPassUnchanged) {
    const std::string& bytes = kEveryByte.id;
    std::string withoutNewline = bytes;
    withoutNewline.erase(withoutNewline.find('\n'), 1);  // the report is line-based
    std::vector<std::string> missing = {relauncherPath(), bytes, kNoSuchPid, "x"};
    Outcome r = run(missing);
    EXPECT_SAME_BYTES(r.out, header(missing) + startFailed(bytes, "No such file or directory"));

    std::vector<std::string> argv = probeCommand(kNoSuchPid, withoutNewline);
    r = run(argv);
    EXPECT_SAME_BYTES(r.out, header(argv));
    ASSERT_PROBE_REPORT(report);
    EXPECT_EQ(valuesOf(report, "argv"), std::vector<std::string>{withoutNewline});
}

TEST_F(BadInput, EmptyEnvironmentStaysEmpty) {
    Options options;
    options.exactEnv = true;
    std::vector<std::string> argv = probeCommand();
    Outcome r = run(argv, options);
    EXPECT_SAME_BYTES(r.out, header(argv));
    ASSERT_PROBE_REPORT(report);
    EXPECT_SAME_ELEMENTS(valuesOf(report, "env"), {});
}

TEST_F(BadInput, TenThousandEntriesAreDeduplicatedInOrder) {
    Options options;
    options.exactEnv = true;
    std::vector<std::string> kept;
    for (int i = 0; i < 10000; ++i) kept.push_back("V" + std::to_string(i) + "=" + std::string(8, 'v'));
    options.extraEnv = kept;
    for (int i = 0; i < 10000; i += 2) options.extraEnv.push_back("V" + std::to_string(i) + "=later");
    std::vector<std::string> argv = probeCommand();
    Outcome r = run(argv, options);
    EXPECT_SAME_BYTES(r.out, header(argv));
    ASSERT_PROBE_REPORT(report);
    EXPECT_SAME_ELEMENTS(valuesOf(report, "env"), kept);
}

struct ClosedStreams {
    const char* redirections;
    std::vector<std::string> fdsInApp;
};

void PrintTo(const ClosedStreams& c, std::ostream* out) { *out << c.redirections; }

class Closed : public Sandbox, public ::testing::WithParamInterface<ClosedStreams> {};

// Our own descriptors (pin, directory) then take the lowest numbers; they
// must not reach the application in place of its streams.
TEST_P(Closed, StandardStreamsStayClosedAndTheRunCompletes) {
    Outcome r = script(kStartVictim + R"sh("$RELAUNCHER" "$PROBE" "$v" x )sh" + GetParam().redirections + R"sh(
echo $? > rc
)sh" + kRecordVictimState);
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    ASSERT_PROBE_REPORT(report);
    EXPECT_EQ(valuesOf(report, "fd"), GetParam().fdsInApp);
}

const ClosedStreams kStreams[] = {
    {"<&-", {"1 block", "2 block"}},
    {">&-", {"0 block", "2 block"}},
    {"2>&-", {"0 block", "1 block"}},
    {"<&- >&- 2>&-", {}},
};
INSTANTIATE_TEST_SUITE_P(Streams, Closed, ::testing::ValuesIn(kStreams));

}  // namespace
