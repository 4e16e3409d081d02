// SPDX-License-Identifier: MIT
// The restart sequence against real processes: the pause, the kill, the wait
// and the start, in that order.

#include <cerrno>
#include <csignal>
#include <cstring>

#include "rejected.hpp"
#include "sandbox.hpp"

namespace {

class Sequence : public Sandbox {
protected:
    // How many polls after the kill found victim v still listed, with the
    // shim's log of the whole run checked against that many: all but the
    // pin, the pause, the signal, the waits on the pin (awaited), the final
    // poll and the start come in pairs of a poll and its pause.
    std::size_t pollsWhileListed(const std::string& v, const std::vector<std::string>& awaited) const {
        std::vector<std::string> log = shimLog();
        std::size_t fixed = 5 + awaited.size();
        std::size_t lingered = log.size() < fixed ? 0 : (log.size() - fixed) / 2;
        EXPECT_SAME_ELEMENTS(log, killedThenPolled(v, awaited, lingered, true));
        return lingered;
    }
    // The same for a victim still pinned after the kill's wait, whose
    // pauses watch the pin.
    std::size_t watchesWhileListed(const std::string& v, const std::vector<std::string>& awaited) const {
        std::vector<std::string> log = shimLog();
        std::size_t fixed = 5 + awaited.size();
        std::size_t lingered = log.size() < fixed ? 0 : (log.size() - fixed) / 3;
        EXPECT_SAME_ELEMENTS(log, killedThenWatched(v, awaited, lingered, true));
        return lingered;
    }
};

TEST_F(Sequence, KillsTheVictimAndStartsTheApplication) {
    Outcome r = script(kStartVictim + R"sh("$RELAUNCHER" "$PROBE" "$v" new-app > out
echo $? > rc
)sh" + kRecordVictimState);
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    std::string victim = victimPid();
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(victim, "new-app")));
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    ASSERT_PROBE_REPORT(report);
    EXPECT_EQ(valuesOf(report, "argv"), std::vector<std::string>{"new-app"});
}

// The first poll follows the kill's effect: it finds the victim gone, and
// no pause comes after the kill. Its parent reaps it at once (the
// namespace's init), also with standard input closed, where the pidfd is
// descriptor 0; or a fifth of a second after its end, well within the
// bound, which the wait for the kill's effect must then last.
struct KillEffectCase {
    const char* name;
    const char* victim;    // shell lines that start it and set $v
    const char* redirect;  // of the relauncher's standard input
};

void PrintTo(const KillEffectCase& c, std::ostream* out) { *out << c.name; }

class KillEffect : public Sandbox, public ::testing::WithParamInterface<KillEffectCase> {};

TEST_P(KillEffect, IsAwaitedBeforeTheFirstPoll) {
    const KillEffectCase& c = GetParam();
    Outcome r = script(std::string(c.victim) + R"sh("$RELAUNCHER" "$PROBE" "$v" x > out )sh" + c.redirect + "\n" +
                           "echo $? > rc\n" + kRecordVictimState,
                       Shim());
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    EXPECT_SAME_ELEMENTS(shimLog(), killedThenPolled(victimPid(), kEndedAndReaped, 0, true));
    EXPECT_TRUE(probeReport().present);
}

// A parent that reaps its child 0.2 s after its end; its id goes to $v.
const char* const kLateReaper = R"sh(python3 -c '
import os, sys, time
child = os.fork()
if child == 0:
    time.sleep(1000)
    os._exit(0)
with open("victim.tmp", "w") as f:
    f.write(str(child))
os.rename("victim.tmp", "victim.pid")
os.waitid(os.P_PID, child, os.WEXITED | os.WNOWAIT)
time.sleep(0.2)
os.waitpid(child, 0)' >/dev/null 2>&1 &
until [ -s victim.pid ]; do sleep 0.01; done
v=$(cat victim.pid)
)sh";

const KillEffectCase kKillEffectCases[] = {
    {"ReapedAtOnce", kStartVictim.c_str(), ""},
    {"StandardInputClosed", kStartVictim.c_str(), "<&-"},
    {"ReapedAFifthOfASecondLate", kLateReaper, ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, KillEffect, ::testing::ValuesIn(kKillEffectCases),
                         [](const ::testing::TestParamInfo<KillEffectCase>& info) { return info.param.name; });

TEST_F(Sequence, NonexistentIdStartsRightAfterTheFirstPoll) {
    std::vector<std::string> argv = {relauncherPath(), probePath(), kNoSuchPid, "only-this", "extra", ""};
    Outcome r = run(argv, Shim().pausesOf(1000000));
    EXPECT_SAME_BYTES(r.out, header(argv));
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_ELEMENTS(shimLog(), (std::vector<std::string>{pinned(kNoSuchPid), kPause, kPoll, started()}));
    ASSERT_PROBE_REPORT(report);
    EXPECT_EQ(valuesOf(report, "argv"), std::vector<std::string>{"only-this"});
}

// On a kernel that does not report the reap on the pidfd, the null signal
// through it, which the victim refuses once its parent has reaped it,
// shows the reap: the first poll follows at once and finds it gone.
TEST_F(Sequence, WithoutAReapReportTheNullSignalShowsTheReap) {
    Outcome r = script(kStartVictim + R"sh("$RELAUNCHER" "$PROBE" "$v" x > out)sh", Shim().noReapReport());
    EXPECT_EQ(r.status, 0);  // the relauncher's, the script's last command
    EXPECT_SAME_ELEMENTS(shimLog(), killedThenPolled(victimPid(), kEndedAndReaped, 0, true));
    EXPECT_TRUE(probeReport().present);
}

// The pidfd with the reap report, and as older kernels have it, without.
struct ReapReport {
    const char* name;
    bool reported;
};

void PrintTo(const ReapReport& c, std::ostream* out) { *out << c.name; }

const ReapReport kReapReports[] = {{"ReapReported", true}, {"NoReapReport", false}};

std::string nameOfReport(const ::testing::TestParamInfo<ReapReport>& info) { return info.param.name; }

class WatchedPause : public Sandbox, public ::testing::WithParamInterface<ReapReport> {
protected:
    Options shim(long pauseNs = -1) const {
        Shim s = Shim();
        if (pauseNs >= 0) s.pausesOf(pauseNs);
        if (!GetParam().reported) s.noReapReport();
        return s;
    }
};

// A zombie reaped by its parent only once the first pause after the kill
// has begun: that pause ends as soon as the pin shows the reap, and the
// poll that follows finds the id gone. A pause that ended before the pin
// showed it would be followed by another, and one that went on after it
// would see the reap again and again.
TEST_P(WatchedPause, EndsOnceThePinShowsTheProcessGone) {
    Outcome r = script(kStartZombie + R"sh("$RELAUNCHER" "$PROBE" "$z" x > out & r=$!
until grep -q '^watch' shim.log 2>/dev/null || ! kill -0 $r 2>/dev/null; do sleep 0.01; done
kill -9 $holder
wait $r)sh",
                       shim());
    EXPECT_EQ(r.status, 0);  // the relauncher's, the script's last command
    std::vector<std::string> expected = killedThenWatched(victimPid(), kEndedNotReaped, 1, false);
    expected.insert(expected.end() - 1, {kReaped, kPoll});
    EXPECT_SAME_ELEMENTS(shimLog(), expected);
    EXPECT_TRUE(probeReport().present);
}

// One that is never reaped still gets every poll, each pause watching it.
TEST_P(WatchedPause, NeverEndsForAProcessThatNeverLeaves) {
    Outcome r = script(kStartZombie + R"sh("$RELAUNCHER" "$PROBE" "$z" x > out
echo $? > rc
kill -9 $holder)sh",
                       shim(0));
    EXPECT_EQ(r.status, 0) << "the zombie's parent did not live to the end";
    std::string z = victimPid();
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(z)));
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_ELEMENTS(shimLog(), killedThenWatched(z, kEndedNotReaped, 100, false));
    EXPECT_TRUE(probeReport().present);
}

// The victim ends during the first pause and a newcomer takes its id: the
// pin shows the victim gone, nothing is signalled but through the pin, and
// the newcomer, which the polls find, never ends a pause: each of the 100
// is whole.
TEST_P(WatchedPause, NeverEndsForANewcomerWithTheId) {
    Options options = shim(0);
    options.extraEnv.push_back("SHIM_FIRST_PAUSE_NS=500000000");
    Outcome r = script(R"sh(sleep 1000 & v=$!
"$RELAUNCHER" "$PROBE" "$v" x > out & r=$!
until grep -q '^pin' shim.log 2>/dev/null || ! kill -0 $r 2>/dev/null; do sleep 0.01; done
kill -9 $v; wait $v
echo $((v - 1)) > /proc/sys/kernel/ns_last_pid || { kill $r; exit 77; }
sleep 1000 & i=$!
echo "$v $i" > pids
wait "$r"; echo $? > rc
kill -0 $i && echo alive > newcomer.state
kill $i)sh",
                       options);
    if (r.status == 77) GTEST_SKIP() << "cannot write ns_last_pid";
    std::string v;
    ASSERT_TRUE(idReused(v));
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_EQ(readFile("newcomer.state"), "alive\n");
    EXPECT_SAME_ELEMENTS(shimLog(), killedThenPolled(v, kEndedAndReaped, 100, false));
    EXPECT_TRUE(probeReport().present);
}

INSTANTIATE_TEST_SUITE_P(Pins, WatchedPause, ::testing::ValuesIn(kReapReports), nameOfReport);

// Interruptions without end do not stretch the bound: once it has passed,
// the wait for the kill's effect ends and the first poll follows.
TEST_F(Sequence, InterruptedWaitsForTheKillsEffectEndWithTheBound) {
    Options options = Shim().interruptedWaits();
    options.init = {"--deadline", "20"};
    Outcome r = script(kStartVictim + R"sh("$RELAUNCHER" "$PROBE" "$v" x > out)sh", options);
    EXPECT_EQ(r.status, 0);  // the relauncher's, the script's last command
    EXPECT_SAME_ELEMENTS(shimLog(), killedThenPolled(victimPid(), {}, 0, true));
    EXPECT_TRUE(probeReport().present);
}

// Ids that cannot name a single process (tests/runs/rejected.json, which the
// table of whole runs plays too): nothing is signalled, the rest runs.
class UnsignalledId : public Sandbox, public ::testing::WithParamInterface<std::string> {};

TEST_P(UnsignalledId, IsNeverSignalledAndTheStartStillHappens) {
    std::vector<std::string> argv = probeCommand(GetParam());
    Outcome r = run(argv, Shim().pausesOf(1000000));
    EXPECT_SAME_BYTES(r.out, header(argv));
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_ELEMENTS(shimLog(), (std::vector<std::string>{kPause, kPoll, started()}));
    EXPECT_TRUE(probeReport().present);
}

INSTANTIATE_TEST_SUITE_P(Ids, UnsignalledId, ::testing::ValuesIn(kUnsignalledIds));

TEST_F(Sequence, OwnIdEndsTheRelauncherItself) {
    Outcome r = script(kSelfAsVictim + R"sh(exec "$RELAUNCHER" "$PROBE" "$v" x > out)sh", Shim());
    std::string self = victimPid();
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(self)));
    EXPECT_SAME_ELEMENTS(shimLog(), pinnedThenKilled(self));
    EXPECT_FALSE(probeReport().present);
}

// Pid 1 of the relauncher's own pid namespace: the kernel drops a SIGKILL
// sent to it from inside, so the start it would be replaced by is refused
// at once: no pin, no pause, no signal, nothing started, pid 1 untouched.
// Pid 1 is the sandbox's init, an application that is pid 1 of a nested
// namespace, or the relauncher itself.
struct InitCase {
    const char* name;
    const char* id;
    const char* script;  // runs the relauncher with $1 as its id, its output to out and its status to rc
};

void PrintTo(const InitCase& c, std::ostream* out) { *out << c.name; }

class InitId : public Sandbox, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitId, IsRefusedBeforeAnythingIsSignalled) {
    const InitCase& c = GetParam();
    Outcome r = script(c.script, Shim().pausesOf(0), {c.id});
    if (r.status == 77) GTEST_SKIP() << "cannot make a pid namespace inside the sandbox";
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(c.id)) + initRefused(probePath()));
    EXPECT_SAME_ELEMENTS(shimLog(), {});
    EXPECT_FALSE(probeReport().present);
}

const InitCase kInitCases[] = {
    {"TheSandboxsInit", "1", R"sh("$RELAUNCHER" "$PROBE" "$1" x > out; echo $? > rc)sh"},
    {"WithAPlusSign", "+1", R"sh("$RELAUNCHER" "$PROBE" "$1" x > out; echo $? > rc)sh"},
    // The shell that is pid 1 goes on after the relauncher: it writes rc.
    {"AnApplicationThatIsPidOne", "1",
     R"sh(unshare --pid --fork --mount-proc sh -c '"$RELAUNCHER" "$PROBE" "$1" x > out; echo $? > rc' sh "$1" || exit 77)sh"},
    {"TheRelauncherAsPidOne", "1",
     R"sh(unshare --pid --fork --mount-proc "$RELAUNCHER" "$PROBE" "$1" x > out || exit 77
echo 0 > rc)sh"},
};
INSTANTIATE_TEST_SUITE_P(Cases, InitId, ::testing::ValuesIn(kInitCases),
                         [](const ::testing::TestParamInfo<InitCase>& info) { return info.param.name; });

// Without pidfds (the plain kill) nothing watches the pauses: a process
// that never leaves costs exactly 100 polls and 100 whole pauses.
TEST_F(Sequence, ProcessThatNeverLeavesTheTableCostsExactlyOneHundredPolls) {
    Outcome r = script(kStartZombie + R"sh("$RELAUNCHER" "$PROBE" "$z" x > out
echo $? > rc
kill -9 $holder)sh",
                       Shim().pausesOf(0).failingPin(ENOSYS));
    EXPECT_EQ(r.status, 0) << "the zombie's parent did not live to the end";
    std::string z = victimPid();
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(z)));
    EXPECT_EQ(readFile("rc"), "0\n");

    EXPECT_SAME_ELEMENTS(shimLog(), killedThenPolled(z, {}, 100, false));
    EXPECT_TRUE(probeReport().present);
}

// The victim is the relauncher's own child, started by the shell that then
// became the relauncher; then the relauncher's status goes to rc and
// whether the victim lives on to victim.state.
const std::string kReplaceOwnChild = "(" + kStartOwnChild + R"sh(exec "$RELAUNCHER" "$PROBE" "$v" x) > out
echo $? > rc
v=$(cat victim.pid)
)sh" + kRecordVictimState;

// Its zombie, which no one else can remove, is reaped, and the start follows
// the kill within a pause, not 100: with a pidfd, and also without one,
// since our child's id cannot go to another process before we reap it.
struct OwnChildCase {
    const char* name;
    const char* knob;  // the shim's variable that makes one call fail with error, or none
    int error;
    bool pidfd;  // pinned by a pidfd, through which the relauncher waits for its end
};

void PrintTo(const OwnChildCase& c, std::ostream* out) { *out << c.name; }

class OwnChild : public Sequence, public ::testing::WithParamInterface<OwnChildCase> {};

TEST_P(OwnChild, IsReapedSoThatTheStartFollowsAtOnce) {
    const OwnChildCase& c = GetParam();
    Options options = Shim();
    if (c.knob != nullptr) options.extraEnv.push_back(std::string(c.knob) + "=" + std::to_string(c.error));
    Outcome r = script(kReplaceOwnChild, options);
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    std::string v = victimPid();
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(v)));
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    // With a pidfd it is reaped as soon as it has ended, before the first
    // poll; without one the first poll may still find it.
    if (c.pidfd) EXPECT_EQ(pollsWhileListed(v, {kEnded}), 0U);
    else EXPECT_LE(pollsWhileListed(v, {}), 1U);
    EXPECT_TRUE(probeReport().present);
}

const OwnChildCase kOwnChildCases[] = {
    {"ThroughThePidfd", nullptr, 0, true},
    {"NoPidfds", "SHIM_PIN_ERRNO", ENOSYS, false},
    {"PidfdsForbidden", "SHIM_PIN_ERRNO", EPERM, false},
    {"PidfdsDenied", "SHIM_PIN_ERRNO", EACCES, false},
};
INSTANTIATE_TEST_SUITE_P(Pins, OwnChild, ::testing::ValuesIn(kOwnChildCases),
                         [](const ::testing::TestParamInfo<OwnChildCase>& info) { return info.param.name; });

// Our own child traced by another process: once killed its zombie is the
// tracer's until the tracer waits for it, so waitpid answers 0 after the
// pidfd has shown the end. The wait goes on without blocking, holding on
// to the child, and reaps it at the first check after the tracer lets go.
TEST_F(Sequence, OwnChildHeldByATracerIsReapedOnceItIsLetGo) {
    Options options = Shim().pausesOf(50 * 1000 * 1000);
    options.init = {"--deadline", "60"};
    Outcome r = script(R"sh((sleep 1000 >/dev/null 2>&1 & v=$!
  echo $v > victim.pid
  n=0; until [ -e traced ] || [ -e untraced ]; do n=$((n + 1)); [ $n -lt 2000 ] || exit 76; sleep 0.01; done
  [ -e traced ] || exit 77
  exec "$RELAUNCHER" "$PROBE" "$v" x) > out & r=$!
until [ -s victim.pid ]; do sleep 0.01; done
python3 -c '
import ctypes, os, sys, time
PTRACE_SEIZE = 0x4206
victim = int(sys.argv[1])
libc = ctypes.CDLL(None, use_errno=True)
if libc.ptrace(PTRACE_SEIZE, victim, None, None) != 0:
    open("untraced", "w").close()
    sys.exit(0)
open("traced", "w").close()
os.waitid(os.P_PID, victim, os.WEXITED | os.WNOWAIT)
def polls():
    with open("shim.log") as f:
        return f.read().splitlines().count("poll")
give_up = time.monotonic() + 20
while polls() < 2 and time.monotonic() < give_up:
    time.sleep(0.01)
held = polls() >= 2
os.waitpid(victim, 0)
with open("tracer.state", "w") as f:
    print("held" if held else "gave up", file=f)' "$(cat victim.pid)"
wait $r; echo $? > rc
v=$(cat victim.pid)
)sh" + kRecordVictimState,
                       options);
    if (readFile("rc") == "77\n") GTEST_SKIP() << "cannot trace a process here";
    ASSERT_NE(readFile("rc"), "76\n") << "the tracer did not start";
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    std::string v = victimPid();
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_EQ(readFile("tracer.state"), "held\n") << "the wait blocked while the tracer held the zombie";
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(v)));
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    // The pauses watch it, and the first check after the tracer lets go reaps it.
    std::size_t lingered = watchesWhileListed(v, kEndedNotReaped);
    EXPECT_GE(lingered, 2U);
    EXPECT_LT(lingered, 100U) << "its zombie was not reaped once the tracer let it go";
    EXPECT_TRUE(probeReport().present);
}

// A victim that becomes the relauncher's child after the first poll: the
// relauncher is a child subreaper, the victim's parent is the relauncher's
// child and dies once the first poll has found the victim's zombie. The
// zombie is then the relauncher's, and is reaped at the next poll.
TEST_F(Sequence, VictimThatBecomesItsChildLaterIsReapedThen) {
    Outcome r = script(
        R"sh((sh -c 'sleep 1000 >/dev/null 2>&1 & echo $! > victim.pid; exec sleep 1000' >/dev/null 2>&1 &
  echo $! > holder.pid
  while [ ! -s victim.pid ]; do sleep 0.01; done
  exec python3 -c '
import ctypes, os, sys
PR_SET_CHILD_SUBREAPER = 36
if ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit(77)
os.execv(sys.argv[1], sys.argv[1:])' "$RELAUNCHER" "$PROBE" "$(cat victim.pid)" x) > out & r=$!
until [ -e shim.log ] && [ "$(grep -c '^poll' shim.log)" -ge 2 ] || ! kill -0 $r 2>/dev/null; do sleep 0.01; done
kill -9 "$(cat holder.pid)"
wait $r; echo $? > rc
v=$(cat victim.pid)
)sh" + kRecordVictimState,
        Shim().pausesOf(50 * 1000 * 1000));
    if (readFile("rc") == "77\n") GTEST_SKIP() << "cannot become a child subreaper";
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    std::string v = victimPid();
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(v)));
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    EXPECT_GE(watchesWhileListed(v, kEndedNotReaped), 1U) << "the victim was gone before its parent died";
    EXPECT_TRUE(probeReport().present);
}

// Only the killed process is reaped: another child of the relauncher, ended
// after the shell became the relauncher, stays its zombie while the wait
// goes on, for a victim that is not its child, and with nothing pinned (the
// id gone at the start, then given to a newcomer during the pause).
struct OtherChildCase {
    const char* name;
    std::string before;  // shell lines that set $1 to the id waited for
    const char* paused;  // shell lines run once the relauncher pauses before the kill
    const char* after;   // shell lines that let the wait end
};

void PrintTo(const OtherChildCase& c, std::ostream* out) { *out << c.name; }

class OtherChild : public Sandbox, public ::testing::WithParamInterface<OtherChildCase> {};

TEST_P(OtherChild, IsNeverReaped) {
    const OtherChildCase& c = GetParam();
    // The pause before the kill lasts whole, so that a newcomer can take the id before the first poll.
    Outcome r = script(
        c.before + R"sh(sh -c 'sh -c '\''until [ "$(cat /proc/$PPID/comm)" = relauncher ]; do sleep 0.01; done'\'' &
echo $! > other.pid; exec "$RELAUNCHER" "$PROBE" "$1" x' sh "$1" > out & r=$!
echo $r > relauncher.pid
while [ ! -s other.pid ]; do sleep 0.01; done
o=$(cat other.pid)
until grep -q '^pause' shim.log 2>/dev/null; do sleep 0.01; done
)sh" + c.paused +
            R"sh(
until [ "$(grep -c '^poll' shim.log 2>/dev/null)" -ge 2 ]; do sleep 0.01; done
cut -d' ' -f3,4 /proc/$o/stat > other.state
)sh" + c.after +
            "\nwait $r",
        Shim());
    if (r.status == 77) GTEST_SKIP() << "cannot choose the next pid";
    EXPECT_EQ(r.status, 0);  // the relauncher's, the script's last command
    EXPECT_EQ(readFile("other.state"), "Z " + readFile("relauncher.pid")) << "the other child was reaped";
    std::vector<std::string> log = shimLog();
    ASSERT_GE(log.size(), 2U);
    EXPECT_EQ(log[0], pinned(readLine("waited.pid")));
    EXPECT_EQ(log.back(), started());
}

const OtherChildCase kOtherChildCases[] = {
    {"BesideAPinnedVictim", kStartZombie + "echo $z > waited.pid; set -- $z\n", "", "kill -9 $holder"},
    {"WithNothingPinned", "sleep 0 & g=$!; wait $g; echo $g > waited.pid; set -- $g\n",
     R"sh(echo $(($1 - 1)) > /proc/sys/kernel/ns_last_pid || { kill $r; exit 77; }
sleep 1000 & n=$!
[ "$n" = "$1" ] || { kill $r $n; exit 77; })sh",
     "kill -9 $n"},
};
INSTANTIATE_TEST_SUITE_P(Waits, OtherChild, ::testing::ValuesIn(kOtherChildCases),
                         [](const ::testing::TestParamInfo<OtherChildCase>& info) { return info.param.name; });

// A poll that fails ends the wait at once, even though the process is
// still there, whichever of its calls fails.
enum class PollCall { open, statfs, statusOpen };

struct PollFault {
    const char* name;
    PollCall call;
    int poll;  // the first poll that fails; statfs and the status file's open fail at every one
    std::string message;
};

void PrintTo(const PollFault& c, std::ostream* out) { *out << c.name; }

class FailedPoll : public Sandbox, public ::testing::WithParamInterface<PollFault> {};

TEST_P(FailedPoll, IsReportedAndEndsTheWait) {
    const PollFault& c = GetParam();
    Shim shim = Shim().pausesOf(0);
    if (c.call == PollCall::open) shim.failingPoll(c.poll);
    if (c.call == PollCall::statfs) shim.failingStatfs(EIO);
    if (c.call == PollCall::statusOpen) shim.failingStatusOpen(EACCES);
    Outcome r = script(kStartZombie + R"sh("$RELAUNCHER" "$PROBE" "$z" x > out
kill -9 $holder)sh",
                       shim);
    EXPECT_EQ(r.status, 0) << "the zombie's parent did not live to the end";
    std::string z = victimPid();
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(z)) + c.message);

    EXPECT_SAME_ELEMENTS(shimLog(), killedThenWatched(z, kEndedNotReaped, static_cast<std::size_t>(c.poll - 1), true));
    EXPECT_TRUE(probeReport().present);
}

const PollFault kPollFaults[] = {
    {"OpenAtTheFirstPoll", PollCall::open, 1, kPollDenied},
    {"OpenAtTheThirdPoll", PollCall::open, 3, kPollDenied},
    {"Statfs", PollCall::statfs, 1, statfsFailed(std::strerror(EIO))},
    {"OpenOfTheStatusFile", PollCall::statusOpen, 1, statusOpenFailed(std::strerror(EACCES))},
};
INSTANTIATE_TEST_SUITE_P(Calls, FailedPoll, ::testing::ValuesIn(kPollFaults),
                         [](const ::testing::TestParamInfo<PollFault>& info) { return info.param.name; });

// Shell lines: exit 75 unless the user that "$@" (setpriv and its options)
// makes may read the relauncher, the probe and the shim. A checkout under a
// folder that only root may search, such as /root, is out of its reach.
const std::string kExitUnlessReachable = R"sh(
"$@" sh -c 'for f in "$RELAUNCHER" "$PROBE" $(echo "$LD_PRELOAD" | tr ":" " "); do test -r "$f" || exit 1; done' 2>/dev/null || exit 75
)sh";
constexpr int kOutOfReach = 75;
constexpr const char* kOutOfReachReason = "the build is out of another user's reach: check out where others may search";

// Shell lines: a single-instance application, adopted by the namespace's
// init, that holds an exclusive lock on app.lock and a heap it takes some
// 20 ms to free when killed, as $2 (nothing, or setpriv and its options)
// runs it; its pid goes to victim.pid and $v. Non-dumpable, as a process
// that changed its identity is, so that a hidepid=2 /proc hides it from
// its own user. The system's python3: another user may not reach the
// one root's PATH names.
const std::string kStartLockHolder = R"sh(sh -c '$0 /usr/bin/python3 -c "
import ctypes, fcntl, time
ctypes.CDLL(None).prctl(4, 0)
heap = bytearray(256 << 20)
for i in range(0, len(heap), 4096): heap[i] = 1
lock = open(\"app.lock\", \"w\")
fcntl.flock(lock, fcntl.LOCK_EX)
open(\"holder.ready\", \"w\").close()
time.sleep(1000)" >/dev/null 2>&1 & echo $!' "$2" > victim.pid
v=$(cat victim.pid)
n=0; until [ -e holder.ready ]; do n=$((n + 1)); [ $n -lt 1000 ] || exit 76; sleep 0.01; done
)sh";

// Where the first poll cannot see the old process, the start must still
// wait until it has ended, or the new instance finds the old one's lock.
struct UnseenVictim {
    const char* name;
    const char* setup;  // shell lines before the victim starts
    const char* as;     // what runs the victim and the relauncher, $2
    bool failingFirstPoll;
    const std::string* message;
};

void PrintTo(const UnseenVictim& c, std::ostream* out) { *out << c.name; }

class UnseenVictimTest : public Sandbox, public ::testing::WithParamInterface<UnseenVictim> {};

TEST_P(UnseenVictimTest, StartsOnlyOnceTheOldProcessHasEnded) {
    const UnseenVictim& c = GetParam();
    Options options = c.failingFirstPoll ? Shim().pausesOf(0).failingPoll(1) : Shim().pausesOf(0);
    options.extraEnv.push_back("PROBE_LOCK=" + path("app.lock"));
    Outcome r = script(std::string(c.setup) +
                           (*c.as != '\0' ? "(set -- $2;" + kExitUnlessReachable + ") || exit $?\n" : "") +
                           kStartLockHolder +
                           R"sh([ -z "$2" ] || ! $2 test -e "/proc/$v" || echo visible > hidepid.state
$2 "$RELAUNCHER" "$PROBE" "$v" x > out
kill -9 $v 2>/dev/null || true)sh",
                       options, {"", c.as});
    if (r.status == 77) GTEST_SKIP() << "cannot mount /proc with hidepid=2, or no setpriv";
    if (r.status == kOutOfReach) GTEST_SKIP() << kOutOfReachReason;
    ASSERT_NE(r.status, 76) << "the lock holder did not start";
    std::string v = victimPid();
    EXPECT_FALSE(exists("hidepid.state")) << "the victim was not hidden from its own user";
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(v)) + *c.message);
    EXPECT_SAME_ELEMENTS(shimLog(), killedThenPolled(v, kEndedAndReaped, 0, true));
    ASSERT_PROBE_REPORT(report);
    EXPECT_EQ(valuesOf(report, "lock"), std::vector<std::string>{"free"}) << "started while the old process ran";
}

const std::string kNoMessage;
const UnseenVictim kUnseen[] = {
    {"FailedFirstPoll", "", "", true, &kPollDenied},
    // The work directory is opened to the user for the files of the
    // victim, the shim and the probe.
    {"HiddenByHidepid", "command -v setpriv >/dev/null && mount -o remount,hidepid=2 /proc && chmod 777 . || exit 77\n",
     "setpriv --reuid=65534 --regid=65534 --clear-groups", false, &kNoMessage},
};
INSTANTIATE_TEST_SUITE_P(Cases, UnseenVictimTest, ::testing::ValuesIn(kUnseen),
                         [](const ::testing::TestParamInfo<UnseenVictim>& info) { return info.param.name; });

// The same without the shim: the real /proc made unreadable in the
// namespace's own mount table, for a relauncher without privileges. Run
// without root, the sandbox's user namespace owns that mount table.
TEST_F(Sequence, UnreadableProcessTableIsReportedAndTheStartFollows) {
    // No check of the status: a sanitized build's leak check fails at exit without /proc.
    Outcome r = script(R"sh(command -v setpriv >/dev/null || exit 77
mount -t tmpfs -o mode=000 none /proc || exit 77
setpriv --inh-caps=-all --bounding-set=-all -- "$RELAUNCHER" "$PROBE" "$1" x > out)sh",
                       Options{}, {kNoSuchPid});
    if (r.status == 77) GTEST_SKIP() << "cannot make /proc unreadable here";
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand()) + kPollDenied);
    EXPECT_TRUE(probeReport().present);
}

// A /proc that is not the process table of the relauncher's own pid
// namespace is a failed poll: reported, and the start follows at once.
// Left as it was, the parent namespace's table would keep the wait going
// for an unrelated process with the same number, and an empty one would
// end it at once, without a word.
struct ForeignTable {
    const char* name;
    const char* setup;  // shell lines run in the sandbox before the relauncher
    const std::string* message;
};

void PrintTo(const ForeignTable& c, std::ostream* out) { *out << c.name; }

class ForeignProcessTable : public Sandbox, public ::testing::WithParamInterface<ForeignTable> {};

TEST_P(ForeignProcessTable, IsReportedAndTheStartFollows) {
    const ForeignTable& c = GetParam();
    // The wait ends before the killed victim is reaped: give it time.
    Outcome r = script(kStartVictim + c.setup + R"sh( || exit 77
"$RELAUNCHER" "$PROBE" "$v" x > out
n=0; while kill -0 "$v" 2>/dev/null && [ $n -lt 500 ]; do n=$((n + 1)); sleep 0.01; done
)sh" + kRecordVictimState + "kill -9 $v\n",
                       Shim().pausesOf(0));
    if (r.status == 77) GTEST_SKIP() << "cannot change /proc here";
    std::string v = victimPid();
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(v)) + *c.message);
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    EXPECT_SAME_ELEMENTS(shimLog(), killedThenPolled(v, kEndedAndReaped, 0, true));
    EXPECT_TRUE(probeReport().present);
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, ForeignProcessTable,
    ::testing::Values(ForeignTable{"ParentsShowingThrough", "umount /proc", &kForeignProcessTable},
                      ForeignTable{"EmptyTmpfs", "mount -t tmpfs none /proc", &kNotProcfs},
                      ForeignTable{
                          "OtherNamespaceBindMounted",
                          "mkdir other && unshare --pid --fork mount -t proc proc other && mount --bind other /proc",
                          &kForeignProcessTable}),
    [](const ::testing::TestParamInfo<ForeignTable>& info) { return info.param.name; });

// /proc mounted with hidepid=2 shows a relauncher that is not root neither
// other users' processes nor its own user's running non-dumpable ones: the
// first poll does not find such a victim, and the start follows at once,
// without a message. The signal is made to fail as if the victim had
// ended, which keeps it running, and hidden, through the bounded wait for
// its end and the poll.
TEST_F(Sequence, HiddenVictimIsNotFoundByTheFirstPoll) {
    Outcome r = script(R"sh(command -v setpriv >/dev/null || exit 77
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
as_nobody true || exit 77
mount -o remount,hidepid=2 /proc || exit 77
chmod 777 .
(set -- setpriv --reuid=65534 --regid=65534 --clear-groups;)sh" +
                           kExitUnlessReachable + R"sh() || exit $?
as_nobody sh -c 'python3 -c "
import ctypes, time
PR_SET_DUMPABLE = 4
ctypes.CDLL(None).prctl(PR_SET_DUMPABLE, 0, 0, 0, 0)
open(\"dumpable.off\", \"w\").close()
time.sleep(1000)" >/dev/null 2>&1 & echo $!' > victim.pid
v=$(cat victim.pid)
n=0; until [ -e dumpable.off ] || [ $n -ge 500 ]; do n=$((n + 1)); sleep 0.01; done
as_nobody "$RELAUNCHER" "$PROBE" "$v" x > out; echo $? > rc
)sh" + kRecordVictimState + "kill -9 $v\n",
                       Shim().pausesOf(0).failingSignal(ESRCH));
    if (r.status == 77) GTEST_SKIP() << "cannot take another user's id, or mount /proc with hidepid=2";
    if (r.status == kOutOfReach) GTEST_SKIP() << kOutOfReachReason;
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    std::string v = victimPid();
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(v)));
    EXPECT_EQ(readFile("victim.state"), "alive\n");
    EXPECT_SAME_ELEMENTS(shimLog(), killedThenPolled(v, {kNotEnded}, 0, true));
    EXPECT_TRUE(probeReport().present);
}

// The parent namespace's /proc showing through, where the relauncher has by
// chance the same number as in its own namespace: the number alone cannot
// tell the two tables apart. A nested namespace keeps the sandbox's /proc,
// and both namespaces are made to give their next process the number $1.
const std::string kInnerNamespace = R"sh(read x < go
echo $(($1 - 1)) > /proc/sys/kernel/ns_last_pid || exit 77
/bin/sh -c "$3" sh "$2" "$4" &
wait)sh";
// Records its number in its own namespace and in the table /proc shows;
// with supplementary groups $2, if any.
const std::string kSameNumberRelauncher = R"sh(read pid rest < /proc/self/stat
echo "$$ $pid" > ids
[ -z "$2" ] || exec setpriv --groups "$2" -- "$RELAUNCHER" "$PROBE" "$1" x > out
exec "$RELAUNCHER" "$PROBE" "$1" x > out)sh";

struct SameNumber {
    const char* name;
    int groups;       // supplementary groups: their status line comes before the namespaces'
    int readsOfMost;  // bytes each read of the status file returns at most; 0: as many as asked
};

void PrintTo(const SameNumber& c, std::ostream* out) { *out << c.name; }

class SameNumberInTheParent : public Sandbox, public ::testing::WithParamInterface<SameNumber> {};

TEST_P(SameNumberInTheParent, ParentsProcessTableIsReported) {
    std::string groups;
    for (int g = 1; g <= GetParam().groups; ++g) groups += (g > 1 ? "," : "") + std::to_string(g);
    Options options = Shim().pausesOf(0);
    if (GetParam().readsOfMost > 0) options = Shim().pausesOf(0).statusReadsOf(GetParam().readsOfMost);
    options.extraEnv.push_back(std::string("NSINIT=") + NSINIT_PATH);
    // The write end is opened once the inner shell waits to read: from then
    // on nothing here starts a process before the inner one does.
    Outcome r = script(R"sh(mkfifo go || exit 77
[ -z "$5" ] || command -v setpriv >/dev/null || exit 77
unshare --pid --fork --kill-child "$NSINIT" -- /bin/sh -c "$3" sh "$1" "$2" "$4" "$5" & inner=$!
exec 3> go
echo $(($1 - 1)) > /proc/sys/kernel/ns_last_pid || { kill $inner; exit 77; }
echo go >&3
wait $inner)sh",
                       options, {"300", kNoSuchPid, kInnerNamespace, kSameNumberRelauncher, groups});
    if (r.status == 77) GTEST_SKIP() << "cannot choose the next pid, or no setpriv";
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    ASSERT_EQ(readLine("ids"), "300 300") << "the two numbers were to be the same";
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand()) + kForeignProcessTable);
    EXPECT_SAME_ELEMENTS(shimLog(), (std::vector<std::string>{pinned(kNoSuchPid), kPause, kPoll, started()}));
    EXPECT_TRUE(probeReport().present);
}

INSTANTIATE_TEST_SUITE_P(Groups, SameNumberInTheParent,
                         ::testing::Values(SameNumber{"None", 0, 0}, SameNumber{"ALongLineOfThem", 1500, 0},
                                           // every line split between two reads, the namespaces' too
                                           SameNumber{"ReadAByteAtATime", 0, 1}),
                         [](const ::testing::TestParamInfo<SameNumber>& info) { return info.param.name; });

// The victim ends during the pause and a new process receives its id: the
// new process must survive, and the wait, which counts by id, waits for it.
// Run without root, the sandbox's user namespace owns the pid namespace,
// whose next pid it may then choose.
TEST_F(Sequence, ReusedIdIsNotSignalled) {
    Outcome r = script(R"sh(sleep 1 & v=$!
"$RELAUNCHER" "$PROBE" "$v" x > out & r=$!
wait "$v"
echo $((v - 1)) > /proc/sys/kernel/ns_last_pid || { kill $r; exit 77; }
sh -c 'sleep 3; echo survived > impostor.state' & i=$!
echo "$v $i" > pids
wait "$r"; echo $? > rc
wait)sh");
    if (r.status == 77) GTEST_SKIP() << "cannot write ns_last_pid";
    std::string v;
    ASSERT_TRUE(idReused(v));
    EXPECT_EQ(readFile("impostor.state"), "survived\n");
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(v)));
    EXPECT_TRUE(probeReport().present);
}

}  // namespace
