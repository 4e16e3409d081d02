// SPDX-License-Identifier: MIT
// The command line: what is reported, and what is rejected before anything
// is signalled.

#include "rejected.hpp"
#include "sandbox.hpp"

namespace {

using CommandLine = Sandbox;

TEST_F(CommandLine, TooFewArgumentsAreReportedThenRejected) {
    for (const auto& args : kTooFewArgumentLists) {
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

// The ids of tests/runs/rejected.json, with the error each must give.
std::vector<Rejected> rejected(const std::vector<FixedId>& ids, std::string (*error)(const std::string& quoted)) {
    std::vector<Rejected> cases;
    for (const FixedId& c : ids) cases.push_back({c.id, error(c.quoted)});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Syntax, RejectedId, ::testing::ValuesIn(rejected(kSyntaxIds, invalidSyntax)));
INSTANTIATE_TEST_SUITE_P(Range, RejectedId, ::testing::ValuesIn(rejected(kRangeIds, outOfRange)));
// The quoting of the id in the error text, byte for byte.
INSTANTIATE_TEST_SUITE_P(Quoting, RejectedId, ::testing::ValuesIn(rejected(kQuotingIds, invalidSyntax)));

}  // namespace
