// SPDX-License-Identifier: MIT
// Resource limits the relauncher may be started under: a file-size limit
// on its output, little memory, a small stack. None of them may end it
// after the kill, nor let it kill without starting.

#include <csignal>

#include "sandbox.hpp"

namespace {

// Standard output a file that reaches its size limit before or during the
// command line: the writes beyond it fail and are dropped, the run goes on,
// and the new process gets SIGXFSZ at its default.
struct FileSize {
    const char* name;
    int room;  // bytes the file may still grow by
};

class FileSizeLimit : public Sandbox, public ::testing::WithParamInterface<FileSize> {};

TEST_P(FileSizeLimit, DropsTheWritesBeyondItAndRunsToTheEnd) {
    constexpr int kLimit = 65536;  // above what the probe reports
    const int room = GetParam().room;
    Outcome r = script(kStartVictim + R"sh(head -c $(($1 - $2)) /dev/zero > out
prlimit --fsize=$1 "$RELAUNCHER" "$PROBE" "$v" x >> out; echo $? > rc
)sh" + kRecordVictimState + "kill -9 $v\n",
                       Options{}, {std::to_string(kLimit), std::to_string(room)});
    std::vector<std::string> argv = probeCommand(victimPid());
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    std::string out = readFile("out");
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kLimit));
    EXPECT_SAME_BYTES(out.substr(kLimit - room), header(argv).substr(0, static_cast<std::size_t>(room)));
    ASSERT_PROBE_REPORT(report);
    for (const std::string& sig : valuesOf(report, "ignored")) EXPECT_NE(sig, std::to_string(SIGXFSZ));
}

INSTANTIATE_TEST_SUITE_P(Rooms, FileSizeLimit,
                         ::testing::Values(FileSize{"AtTheLimit", 0}, FileSize{"WithinTheFirstLine", 10},
                                           FileSize{"WithinTheArguments", 60}),
                         [](const ::testing::TestParamInfo<FileSize>& info) { return info.param.name; });

// 100,000 environment entries under a data limit: with room for the start
// the run completes; without, it ends before the kill, the old process
// untouched, and says why the start cannot be made.
class DataLimit : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
#ifdef RELAUNCHER_SANITIZED_BUILD
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit a data limit";
#endif
    }

    // Replaces a victim, whose id goes to v, under a limit of that many
    // bytes; the output goes to out, the status to rc, whether the victim
    // lives on to victim.state.
    void replaceVictimUnder(long dataLimit) {
        Options options = Shim().pausesOf(0);
        for (int i = 0; i < 100000; ++i) options.extraEnv.push_back("V" + std::to_string(i) + "=v");
        script(kStartVictim + R"sh(prlimit --data=$1 "$RELAUNCHER" /bin/true "$v" x > out; echo $? > rc
)sh" + kRecordVictimState +
                   "kill -9 $v\n",
               options, {std::to_string(dataLimit)});
        v = victimPid();
    }

    std::string v;
};

TEST_F(DataLimit, WithRoomForTheStartTheRunCompletes) {
    replaceVictimUnder(6000000);
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header({relauncherPath(), "/bin/true", v, "x"}));
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    std::vector<std::string> log = shimLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), started("/bin/true"));
}

TEST_F(DataLimit, WithoutRoomForTheStartTheOldProcessIsLeftAlone) {
    replaceVictimUnder(768 * 1024);
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header({relauncherPath(), "/bin/true", v, "x"}) +
                                           startFailed("/bin/true", "Cannot allocate memory"));
    EXPECT_EQ(readFile("victim.state"), "alive\n");
    EXPECT_SAME_ELEMENTS(shimLog(), {pinned(v)});
}

using StackLimit = Sandbox;

// Nothing large lives on the stack, the poll's buffer included. The
// environment is kept small, since it takes from the stack's limit too. The
// new process, which inherits the limit, is a shell (the probe needs more
// stack): it reads from its input, ours, what shows that it ran.
TEST_F(StackLimit, SixteenKibibytesAreEnoughForTheWholeRun) {
    Options options;
    options.exactEnv = true;
    options.extraEnv = {"PATH=/usr/bin:/bin", "RELAUNCHER=" + relauncherPath()};
    Outcome r = script(kStartVictim + R"sh(echo 'echo started > started' |
  prlimit --stack=16384 "$RELAUNCHER" /bin/sh "$v" sh > out; echo $? > rc
)sh" + kRecordVictimState + R"sh(kill -9 $v
n=0; until [ -s started ] || [ $n -ge 500 ]; do n=$((n + 1)); sleep 0.01; done
)sh",
                       options);
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    EXPECT_SAME_BYTES(readFile("out"), header({relauncherPath(), "/bin/sh", victimPid(), "sh"}));
    EXPECT_EQ(readFile("started"), "started\n");
}

}  // namespace
