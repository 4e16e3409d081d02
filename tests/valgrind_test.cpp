// SPDX-License-Identifier: MIT
// A whole successful run under valgrind: no memory error, no leak, and no
// descriptor of ours still open at exit.

#include <cstdlib>
#include <cstring>
#include <regex>

#include "compare.hpp"
#include "messages.hpp"
#include "sandbox.hpp"
#include "vocabulary.hpp"

namespace {

class Valgrind : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        if (std::system("command -v valgrind >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
#ifdef RELAUNCHER_SANITIZED_BUILD
        GTEST_SKIP() << "sanitized builds cannot run under valgrind";
#endif
    }
};

TEST_F(Valgrind, FullRunIsCleanAndLeavesOnlyTheStandardStreams) {
    Options options;
    options.init = {"--deadline", "120"};
    Outcome r = script(kStartVictim + R"sh(valgrind --error-exitcode=1 --leak-check=full --track-fds=yes \
  "$RELAUNCHER" "$PROBE" "$v" x > out 2> valgrind.log
echo $? > rc
)sh" + kRecordVictimState,
                       options);
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    std::string log = readFile("valgrind.log");
    EXPECT_EQ(readFile("rc"), "0\n") << log;
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    EXPECT_TRUE(probeReport().present);
    // (The
    // valgrind of Debian 12 does not know pidfd_open, so this run also takes
    // the plain-kill fallback.)
    std::smatch fds;
    ASSERT_TRUE(std::regex_search(log, fds, std::regex(R"(FILE DESCRIPTORS: (\d+) open \((\d+) std\) at exit)")))
        << log;
    EXPECT_EQ(fds[1], "3") << log;
    EXPECT_EQ(fds[2], "3") << log;
    EXPECT_NE(log.find("ERROR SUMMARY: 0 errors"), std::string::npos) << log;
    // Nothing may be lost.
    for (const char* leak : {"definitely lost", "indirectly lost", "possibly lost"}) {
        std::size_t at = log.find(leak);
        if (at != std::string::npos) EXPECT_EQ(log.substr(at, std::strlen(leak) + 9), std::string(leak) + ": 0 bytes");
    }
}

// Start-up does only what the run needs: a rejected command line allocates
// no memory at all, which also shows that no part of the C++ runtime (whose
// exception support sets memory aside at start-up) is linked in. A rejected
// id is quoted without memory, however long.
TEST_F(Valgrind, RejectedCommandLineAllocatesNothing) {
    const std::string longId(131000, '\x01');
    std::string longQuoted = "\"";
    for (std::size_t i = 0; i < longId.size(); ++i) longQuoted += "\\x01";
    longQuoted += "\"";
    const struct {
        std::vector<std::string> args;
        std::string ending;  // what follows the command line
    } cases[] = {
        {{}, kTooFewArguments},
        {{"app", "123"}, kTooFewArguments},
        {{"app", "12a", "x"}, kBadPid + invalidSyntax(R"("12a")")},
        {{"app", longId, "x"}, kBadPid + invalidSyntax(longQuoted)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("arguments " + listed(c.args).substr(0, 40));
        std::vector<std::string> argv = {relauncherPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Outcome r = script(R"sh(valgrind --error-exitcode=1 --log-file=valgrind.log "$RELAUNCHER" "$@")sh", {}, c.args);
        std::string log = readFile("valgrind.log");
        EXPECT_SAME_BYTES(r.out, header(argv) + c.ending);
        EXPECT_EQ(r.status, 0) << log;
        EXPECT_NE(log.find("total heap usage: 0 allocs, 0 frees, 0 bytes allocated"), std::string::npos) << log;
    }
}

}  // namespace
