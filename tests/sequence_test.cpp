// The restart sequence against real processes: the pause, the kill, the wait
// and the start, in that order.

#include <csignal>

#include "sandbox.hpp"

namespace {

using Sequence = Sandbox;

const std::string kPause = "pause 2.000000000";

// The events after the signal: polls that found the process, each followed
// by a pause, then the poll that ends the wait (if any) and the start.
std::vector<std::string> killedThenPolled(const std::string& pid, std::size_t pollsWithPause, bool finalPoll) {
    std::vector<std::string> log = {"pin " + pid, kPause, "signal " + pid + " 9"};
    for (std::size_t i = 0; i < pollsWithPause; ++i) {
        log.push_back("poll");
        log.push_back(kPause);
    }
    if (finalPoll) log.push_back("poll");
    log.push_back("start " + probePath());
    return log;
}

TEST_F(Sequence, KillsTheVictimAndStartsTheApplication) {
    Outcome r = script(kStartVictim +
                       "\"$RELAUNCHER\" \"$PROBE\" \"$v\" new-app > out\n"
                       "echo $? > rc\n" +
                       kRecordVictimState);
    std::string victim = victimPid();
    EXPECT_EQ(readFile("out"), header({relauncherPath(), probePath(), victim, "new-app"}));
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    Report report = probeReport();
    ASSERT_TRUE(report.present);
    EXPECT_EQ(valuesOf(report, "argv"), std::vector<std::string>{"new-app"});
}

TEST_F(Sequence, PausesBeforeTheSignalAndPollsUntilTheVictimIsGone) {
    Options options;
    options.shim = true;
    Outcome r = script(kStartVictim + "\"$RELAUNCHER\" \"$PROBE\" \"$v\" x > out\n", options);
    std::string v = victimPid();
    std::vector<std::string> log = shimLog();
    ASSERT_GE(log.size(), 5U);
    std::vector<std::string> start(log.begin(), log.begin() + 4);
    EXPECT_EQ(start, (std::vector<std::string>{"pin " + v, kPause, "signal " + v + " 9", "poll"}));
    EXPECT_EQ(log.back(), "start " + probePath());
    EXPECT_TRUE(probeReport().present);
}

TEST_F(Sequence, NonexistentIdStartsRightAfterTheFirstPoll) {
    Options options;
    options.shim = true;
    options.shimPauseNs = 1000000;
    std::vector<std::string> argv = {relauncherPath(), probePath(), kNoSuchPid, "only-this", "extra", ""};
    Outcome r = run(argv, options);
    EXPECT_EQ(r.out, header(argv));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(shimLog(), (std::vector<std::string>{"pin " + kNoSuchPid, kPause, "poll", "start " + probePath()}));
    Report report = probeReport();
    ASSERT_TRUE(report.present);
    EXPECT_EQ(valuesOf(report, "argv"), std::vector<std::string>{"only-this"});
}

// Ids that cannot name a single process: nothing is signalled, the rest runs.
class UnsignalledId : public Sandbox, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnsignalledId, IsNeverSignalledAndTheStartStillHappens) {
    Options options;
    options.shim = true;
    options.shimPauseNs = 1000000;
    std::vector<std::string> argv = {relauncherPath(), probePath(), GetParam(), "x"};
    Outcome r = run(argv, options);
    EXPECT_EQ(r.out, header(argv));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(shimLog(), (std::vector<std::string>{kPause, "poll", "start " + probePath()}));
    EXPECT_TRUE(probeReport().present);
}

INSTANTIATE_TEST_SUITE_P(Ids, UnsignalledId,
                         ::testing::Values("0", "-0", "-1", "-2", "2147483648", "4294967297", "9223372036854775807",
                                           "-9223372036854775808"));

TEST_F(Sequence, OwnIdEndsTheRelauncherItself) {
    Options options;
    options.shim = true;
    Outcome r = script("echo $$ > self.pid\nexec \"$RELAUNCHER\" \"$PROBE\" $$ x > out\n", options);
    std::string self = readFile("self.pid");
    self.pop_back();
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(readFile("out"), header({relauncherPath(), probePath(), self, "x"}));
    EXPECT_EQ(shimLog(), (std::vector<std::string>{"pin " + self, kPause, "signal " + self + " 9"}));
    EXPECT_FALSE(probeReport().present);
}

TEST_F(Sequence, ProcessThatNeverLeavesTheTableCostsExactlyOneHundredPolls) {
    Options options;
    options.shim = true;
    options.shimPauseNs = 0;
    Outcome r = script(kStartZombie + "\"$RELAUNCHER\" \"$PROBE\" \"$z\" x > out\necho $? > rc\n"
                                 "kill -9 $holder\n",
                       options);
    std::string z = victimPid();
    EXPECT_EQ(readFile("out"), header({relauncherPath(), probePath(), z, "x"}));
    EXPECT_EQ(readFile("rc"), "0\n");

    EXPECT_EQ(shimLog(), killedThenPolled(z, 100, false));
    EXPECT_TRUE(probeReport().present);
}

// A victim that stays listed for a while (a zombie until its parent goes)
// costs one more poll than pauses after the signal.
TEST_F(Sequence, VictimThatLingersIsPolledUntilItIsGone) {
    Options options;
    options.shim = true;
    Outcome r = script(kStartZombie + "(sleep 3; kill -9 $holder) &\n"
                                 "\"$RELAUNCHER\" \"$PROBE\" \"$z\" x > out\n",
                       options);
    std::string z = victimPid();
    std::vector<std::string> log = shimLog();
    ASSERT_GE(log.size(), 7U);
    std::size_t lingered = (log.size() - 5) / 2;  // all but pin, pause, signal, final poll, start
    EXPECT_GE(lingered, 1U);
    EXPECT_EQ(log, killedThenPolled(z, lingered, true));
    EXPECT_TRUE(probeReport().present);
}

// A listing that fails ends the wait at once, even though the process is still there.
class FailedListing : public Sandbox, public ::testing::WithParamInterface<int> {};

TEST_P(FailedListing, IsReportedAndEndsTheWait) {
    const int failingPoll = GetParam();
    Options options;
    options.shim = true;
    options.shimPauseNs = 0;
    options.extraEnv = {"SHIM_FAIL_POLL=" + std::to_string(failingPoll)};
    Outcome r = script(kStartZombie + "\"$RELAUNCHER\" \"$PROBE\" \"$z\" x > out\nkill -9 $holder\n",
                       options);
    std::string z = victimPid();
    EXPECT_EQ(readFile("out"), header({relauncherPath(), probePath(), z, "x"}) + "open /proc: Permission denied");

    EXPECT_EQ(shimLog(), killedThenPolled(z, static_cast<std::size_t>(failingPoll - 1), true));
    EXPECT_TRUE(probeReport().present);
}

INSTANTIATE_TEST_SUITE_P(AtPoll, FailedListing, ::testing::Values(1, 3));

// The same without the shim: the real /proc made unreadable in the
// namespace's own mount table, for a relauncher without privileges.
TEST_F(Sequence, UnreadableProcessTableIsReportedAndTheStartFollows) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount over /proc";
    Outcome r = script(
        "command -v setpriv >/dev/null || exit 77\n"
        "mount -t tmpfs -o mode=000 none /proc || exit 77\n"
        "setpriv --inh-caps=-all --bounding-set=-all -- \"$RELAUNCHER\" \"$PROBE\" " + kNoSuchPid + " x > out\n");
    if (r.status == 77) GTEST_SKIP() << "cannot make /proc unreadable here";
    EXPECT_EQ(readFile("out"),
              header({relauncherPath(), probePath(), kNoSuchPid, "x"}) + "open /proc: Permission denied");
    EXPECT_TRUE(probeReport().present);
}

// The victim ends during the pause and a new process receives its id: the
// new process must survive, and the wait, which counts by id, waits for it.
TEST_F(Sequence, ReusedIdIsNotSignalled) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to choose the next pid";
    Outcome r = script(
        "sleep 1 & v=$!\n"
        "\"$RELAUNCHER\" \"$PROBE\" \"$v\" x > out & r=$!\n"
        "wait \"$v\"\n"
        "echo $((v - 1)) > /proc/sys/kernel/ns_last_pid || { kill $r; exit 77; }\n"
        "sh -c 'sleep 3; echo survived > impostor.state' & i=$!\n"
        "echo \"$v $i\" > pids\n"
        "wait \"$r\"; echo $? > rc\n"
        "wait\n");
    if (r.status == 77) GTEST_SKIP() << "cannot write ns_last_pid";
    std::string pids = readFile("pids");
    std::string v = pids.substr(0, pids.find(' '));
    ASSERT_EQ(pids, v + " " + v + "\n") << "the id was not reused";
    EXPECT_EQ(readFile("impostor.state"), "survived\n");
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_EQ(readFile("out"), header({relauncherPath(), probePath(), v, "x"}));
    EXPECT_TRUE(probeReport().present);
}

}  // namespace
