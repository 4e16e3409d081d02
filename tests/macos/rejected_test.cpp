// SPDX-License-Identifier: MIT
// Rejected command lines, run as a plain child where the other tests'
// sandbox does not exist (macOS): a rejected command line ends the run
// before the pause, so nothing can be signalled.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.hpp"
#include "compare.hpp"
#include "messages.hpp"
#include "rejected.hpp"

namespace {

struct Rejected {
    std::vector<std::string> args;
    std::string message;
};

// Every command line of tests/rejected.json, as the Linux suite and the
// emulated table run them, with what it must give.
std::vector<Rejected> rejectedCommandLines() {
    std::vector<Rejected> cases;
    for (const auto& args : kTooFewArgumentLists) cases.push_back({args, kTooFewArguments});
    auto ids = [&cases](const std::vector<FixedId>& list, std::string (*error)(const std::string& quoted)) {
        for (const FixedId& c : list) cases.push_back({{"app", c.id, "x"}, kBadPid + error(c.quoted)});
    };
    ids(kSyntaxIds, invalidSyntax);
    ids(kRangeIds, outOfRange);
    ids(kQuotingIds, invalidSyntax);
    const std::string& bytes = kEveryByte.id;
    cases.push_back({{bytes, bytes, bytes}, kBadPid + invalidSyntax(kEveryByte.quoted)});
    for (const LongFixedId& c : kLongIds) cases.push_back({{"app", c.id(), "x"}, kBadPid + invalidSyntax(c.quoted())});
    return cases;
}

TEST(RejectedCommandLine, IsReportedThenEndsTheRunWithStatusZero) {
    for (const Rejected& c : rejectedCommandLines()) {
        SCOPED_TRACE(listed(c.args));
        std::vector<std::string> argv = {RELAUNCHER_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Finished r = runChild(argv, ourEnvironment());
        ASSERT_TRUE(r.started) << r.failure;
        EXPECT_SAME_BYTES(r.out, header(argv) + c.message);
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
