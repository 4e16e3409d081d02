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

namespace {

TEST(RejectedCommandLine, IsReportedThenEndsTheRunWithStatusZero) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, kTooFewArguments},
        {{"app", "123"}, kTooFewArguments},
        {{"app", "12x", "x"}, kBadPid + invalidSyntax(R"("12x")")},
        {{"app", "+", "x"}, kBadPid + invalidSyntax(R"("+")")},
        {{"app", "99999999999999999999", "x"}, kBadPid + outOfRange(R"("99999999999999999999")")},
        {{"app", "9223372036854775808", "x"}, kBadPid + outOfRange(R"("9223372036854775808")")},
        {{"app", "\t\"\\\xff", "x"}, kBadPid + invalidSyntax(R"("\t\"\\\xff")")},
    };
    for (const auto& c : cases) {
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
