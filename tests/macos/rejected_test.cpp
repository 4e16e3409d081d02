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
#include "vocabulary.hpp"

namespace {

// Every command line of tests/runs/rejected.json, as the Linux suite and the
// emulated table run them.
TEST(RejectedCommandLine, IsReportedThenEndsTheRunWithStatusZero) {
    for (const FixedCommandLine& c : rejectedCommandLines()) {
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
