// SPDX-License-Identifier: MIT
// Which process the kill may reach: the one that had the id when the
// relauncher started, never a later one with the same id, never the process
// a thread id belongs to; and what happens when no pin can be made.

#include <cerrno>
#include <cstring>
#include <string>

#include "sandbox.hpp"

namespace {

using Pin = Sandbox;

// The first write waits for a reader that comes late, and meanwhile the
// named process ends and its id goes to a newcomer: the newcomer must
// survive, since the process was pinned before anything was written.
TEST_F(Pin, ComesBeforeTheFirstWriteSoThatAWaitingWriteCannotLetAReusedIdIn) {
    // A fifo held open for reading and writing on 3, until the relauncher
    // has ended, lets it open the fifo without a reader and never lose one;
    // cat is the reader, started late.
    Outcome r = script(R"sh(sleep 1000 & v=$!
mkfifo out.fifo
exec 3<>out.fifo
"$RELAUNCHER" "$PROBE" "$v" "$1" > out.fifo 3<&- & r=$!
n=0
until grep -q pipe_write /proc/$r/wchan 2>/dev/null; do
  n=$((n + 1)); [ $n -lt 1000 ] || { kill $r; exit 77; }
  sleep 0.01
done
kill -9 $v; wait $v
echo $((v - 1)) > /proc/sys/kernel/ns_last_pid || { kill $r; exit 77; }
sh -c 'sleep 3; echo survived > newcomer.state' 3<&- & i=$!
echo "$v $i" > pids
cat out.fifo > out 3<&- &
wait $r; echo $? > rc
exec 3<&-
wait)sh",
                       Options{}, {std::string(70000, 'a')});
    if (r.status == 77) GTEST_SKIP() << "cannot see the write wait, or cannot choose the next pid";
    std::string v;
    ASSERT_TRUE(idReused(v));
    EXPECT_EQ(readFile("newcomer.state"), "survived\n");
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(v, std::string(70000, 'a'))));
    EXPECT_TRUE(probeReport().present);
}

// A thread's id names no process: nothing is signalled, whichever error
// the kernel gives for it (EINVAL before 6.9, ENOENT since), and the
// process it belongs to lives on. The pin's look at the table does not
// find it, since thread ids are not listed, nor does the first poll: the
// start follows it.
class ThreadId : public Sandbox, public ::testing::WithParamInterface<int> {};

TEST_P(ThreadId, SignalsNothingAndStartsAfterTheFirstPoll) {
    Options options = Shim().pausesOf(0);
    if (GetParam() != 0) options = Shim().pausesOf(0).failingPin(GetParam());
    Outcome r = script(R"sh(python3 -c '
import os, threading, time
def report():
    with open("thread.tmp", "w") as f:
        f.write(str(threading.get_native_id()))
    os.rename("thread.tmp", "thread.tid")
    time.sleep(1000)
threading.Thread(target=report, daemon=True).start()
time.sleep(1000)' & owner=$!
n=0
until [ -s thread.tid ]; do n=$((n + 1)); [ $n -lt 1000 ] || exit 77; sleep 0.01; done
t=$(cat thread.tid)
[ "$t" != "$owner" ] || exit 77
"$RELAUNCHER" "$PROBE" "$t" x > out; echo $? > rc
if kill -0 $owner 2>/dev/null; then echo alive; else echo gone; fi > owner.state
kill -9 $owner)sh",
                       options);
    if (r.status == 77) GTEST_SKIP() << "no thread to name";
    std::string t = readFile("thread.tid");
    EXPECT_EQ(readFile("owner.state"), "alive\n");
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(t)));
    EXPECT_SAME_ELEMENTS(shimLog(), (std::vector<std::string>{pinned(t), kPoll, kPause, kPoll, started()}));
    EXPECT_TRUE(probeReport().present);
}

// 0: the kernel's own answer.
INSTANTIATE_TEST_SUITE_P(Kernels, ThreadId, ::testing::Values(0, EINVAL, ENOENT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("RealKernel")
                                                    : std::string(info.param == EINVAL ? "Einval" : "Enoent");
                         });

// pidfd_open fails with error; the case is named after what that means.
struct PinFailure {
    const char* name;
    int error;
};

std::string nameOf(const ::testing::TestParamInfo<PinFailure>& info) { return info.param.name; }

// A victim to replace; then the relauncher's status goes to rc and whether
// the victim lives on to victim.state.
const std::string kReplaceVictim = kStartVictim + R"sh("$RELAUNCHER" "$PROBE" "$v" x > out; echo $? > rc
)sh" + kRecordVictimState + "kill -9 $v\n";

class PlainKill : public Sandbox, public ::testing::WithParamInterface<PinFailure> {
protected:
    // The victim replaced by the plain kill, the log opening with the
    // events that opening gives for the victim's id.
    void expectReplacedByThePlainKill(std::vector<std::string> (*opening)(const std::string& victim)) {
        Outcome r = script(kReplaceVictim, Shim().pausesOf(0).failingPin(GetParam().error));
        std::string v = victimPid();
        EXPECT_EQ(readFile("rc"), "0\n");
        EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(v)));
        EXPECT_EQ(readFile("victim.state"), "gone\n");
        const std::vector<std::string> want = opening(v);
        std::vector<std::string> log = shimLog();
        ASSERT_GT(log.size(), want.size());
        EXPECT_SAME_ELEMENTS(std::vector<std::string>(log.begin(), log.begin() + static_cast<long>(want.size())), want);
        EXPECT_EQ(log.back(), started());
        EXPECT_TRUE(probeReport().present);
    }
};

// Without pidfds (ENOSYS), or with them refused for any reason but a
// shortage (EPERM or another answer of a seccomp filter), the kill is the
// plain one, as before pidfds existed.
class PidfdsMissing : public PlainKill {};

TEST_P(PidfdsMissing, FallBackToAPlainKill) {
    expectReplacedByThePlainKill([](const std::string& v) {
        return std::vector<std::string>{pinned(v), kPause, killed(v), kPoll};
    });
}

const PinFailure kMissing[] = {
    {"NoPidfds", ENOSYS},
    {"Forbidden", EPERM},
    {"Denied", EACCES},
    {"NotSupported", EOPNOTSUPP},
};
INSTANTIATE_TEST_SUITE_P(Errors, PidfdsMissing, ::testing::ValuesIn(kMissing), nameOf);

// pidfd_open answering that the id names no process (ESRCH: ended;
// EINVAL, ENOENT: a thread's), as a seccomp filter may for a live one: the
// table lists it, so it is a process, and gets the plain kill.
class NoProcessAnswered : public PlainKill {};

// The pin's own look at the table shows as a poll before the pause.
TEST_P(NoProcessAnswered, ForAListedProcessGivesThePlainKill) {
    expectReplacedByThePlainKill([](const std::string& v) {
        return std::vector<std::string>{pinned(v), kPoll, kPause, killed(v), kPoll};
    });
}

const PinFailure kNoProcess[] = {
    {"Ended", ESRCH},
    {"AThreadsBefore69", EINVAL},
    {"AThreads", ENOENT},
};
INSTANTIATE_TEST_SUITE_P(Errors, NoProcessAnswered, ::testing::ValuesIn(kNoProcess), nameOf);

// Without a descriptor to spare, neither the pin nor the poll can work:
// the old process is left alone and the start it would have been replaced
// by is reported as failed.
class NoDescriptorToPin : public Sandbox, public ::testing::WithParamInterface<PinFailure> {};

TEST_P(NoDescriptorToPin, LeavesTheOldProcessAloneAndReportsTheStartAsFailed) {
    const int error = GetParam().error;
    Outcome r = script(kReplaceVictim, Shim().pausesOf(0).failingPin(error));
    std::string v = victimPid();
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(v)) + startFailed(probePath(), std::strerror(error)));
    EXPECT_EQ(readFile("victim.state"), "alive\n");
    EXPECT_SAME_ELEMENTS(shimLog(), {pinned(v)});
    EXPECT_FALSE(probeReport().present);
}

const PinFailure kNoDescriptor[] = {
    {"NoDescriptorLeft", EMFILE},
    {"SystemTableFull", ENFILE},
    {"NoKernelMemory", ENOMEM},
};
INSTANTIATE_TEST_SUITE_P(Errors, NoDescriptorToPin, ::testing::ValuesIn(kNoDescriptor), nameOf);

// The same for real: three descriptors allowed, all taken by the standard
// streams. Only the static build runs so: the dynamic loader needs a
// descriptor to load the C library.
TEST_F(Pin, ExhaustedDescriptorTableLeavesTheOldProcessAlone) {
#ifndef RELAUNCHER_STATIC_PATH
    GTEST_SKIP() << "no static build here";
#else
    Options options;
    options.extraEnv = {std::string("STATIC=") + RELAUNCHER_STATIC_PATH};
    Outcome r = script(kStartVictim + R"sh((ulimit -n 3 && exec "$STATIC" "$PROBE" "$v" x) > out; echo $? > rc
)sh" + kRecordVictimState + "kill -9 $v\n",
                       options);
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_EQ(readFile("victim.state"), "alive\n");
    EXPECT_SAME_BYTES(readFile("out"), header({RELAUNCHER_STATIC_PATH, probePath(), victimPid(), "x"}) +
                                           startFailed(probePath(), std::strerror(EMFILE)));
    EXPECT_FALSE(probeReport().present);
#endif
}

// Cases that each binary runs, without the preload library, which the
// static one does not load.
class EachBinary : public Sandbox, public ::testing::WithParamInterface<std::string> {
protected:
    static std::string binary() {
#ifdef RELAUNCHER_STATIC_PATH
        if (GetParam() == "Static") return RELAUNCHER_STATIC_PATH;
#endif
        return relauncherPath();
    }
};

#ifdef RELAUNCHER_STATIC_PATH
const std::string kBinaries[] = {"Dynamic", "Static"};
#else
const std::string kBinaries[] = {"Dynamic"};
#endif

std::string nameOfBinary(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// One descriptor beyond the standard streams is enough for a whole run,
// with our own child too: the pin takes it until the kill, and gives it up
// before the first poll needs it. Each binary: the dynamic loader needs it
// as well, before the pin.
using OneSpareDescriptor = EachBinary;

TEST_P(OneSpareDescriptor, IsEnoughToReplaceOurOwnChild) {
    std::string binary = this->binary();
    Options options;
    options.extraEnv = {"BINARY=" + binary};
    Outcome r = script("(" + kStartOwnChild + R"sh(ulimit -n 4 && exec "$BINARY" "$PROBE" "$v" x) > out
echo $? > rc
v=$(cat victim.pid)
)sh" + kRecordVictimState,
                       options);
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    std::string v = victimPid();
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header({binary, probePath(), v, "x"}));
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    EXPECT_TRUE(probeReport().present);
}

// A zombie reaped late, after the first poll: the pin, which would watch
// the pauses, gives its descriptor up for the polls, which then see the id
// go, and nothing fails.
TEST_P(OneSpareDescriptor, IsEnoughToWaitForALateReap) {
    std::string binary = this->binary();
    Options options;
    options.extraEnv = {"BINARY=" + binary};
    Outcome r = script(kStartZombie + R"sh((sleep 3; kill -9 $holder) &
(ulimit -n 4 && exec "$BINARY" "$PROBE" "$z" x) > out
echo $? > rc
)sh",
                       options);
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    std::string z = victimPid();
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header({binary, probePath(), z, "x"}));
    EXPECT_TRUE(probeReport().present);
}

INSTANTIATE_TEST_SUITE_P(Binaries, OneSpareDescriptor, ::testing::ValuesIn(kBinaries), nameOfBinary);

// Pid 1 is refused, and a seccomp filter's ESRCH or ENOENT from
// pidfd_open for a live process gets the plain kill, on each binary.
using EachBinaryAtTheKernel = EachBinary;

TEST_P(EachBinaryAtTheKernel, RefusesTheInit) {
    const std::string binary = this->binary();
    Options options;
    options.extraEnv = {"BINARY=" + binary};
    Outcome r = script(R"sh("$BINARY" "$PROBE" 1 x > out; echo $? > rc)sh", options);
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header({binary, probePath(), "1", "x"}) + initRefused(probePath()));
    EXPECT_FALSE(probeReport().present);
}

TEST_P(EachBinaryAtTheKernel, KillsALiveProcessWhosePinAFilterRefusesAsGone) {
    const std::string binary = this->binary();
    for (int error : {ESRCH, ENOENT}) {
        SCOPED_TRACE(std::strerror(error));
        Options options;
        options.extraEnv = {"BINARY=" + binary, std::string("DENY=") + DENY_PIDFD_PATH,
                            "ANSWER=" + std::to_string(error)};
        Outcome r = script(kStartVictim + R"sh("$DENY" "$ANSWER" "$BINARY" "$PROBE" "$v" x > out; echo $? > rc
)sh" + kRecordVictimState + "kill -9 $v 2>/dev/null || true\n",
                           options);
        EXPECT_EQ(r.status, 0) << "the script did not run to its end";
        EXPECT_EQ(readFile("rc"), "0\n");
        EXPECT_SAME_BYTES(readFile("out"), header({binary, probePath(), victimPid(), "x"}));
        EXPECT_EQ(readFile("victim.state"), "gone\n");
        EXPECT_TRUE(probeReport().present);
    }
}

INSTANTIATE_TEST_SUITE_P(Binaries, EachBinaryAtTheKernel, ::testing::ValuesIn(kBinaries), nameOfBinary);

// A signal through the pidfd that is refused (a seccomp filter answering
// ENOSYS or EPERM) is sent again with kill while the pidfd shows the
// process alive, since its id is still its own. ESRCH, a process that has
// ended (a zombie its parent holds), or a pidfd that poll(2) does not answer
// gets nothing more. A victim that is our own child and lives on is waited
// for without blocking the polls.
enum class Victim { sleeper, zombie, ownChild };

struct RefusedSignal {
    const char* name;
    int error;  // what pidfd_send_signal fails with
    Victim victim;
    bool pidfdPollFails = false;  // poll(2) on the pidfd fails too
};

void PrintTo(const RefusedSignal& c, std::ostream* out) { *out << c.name; }

std::string nameOfRefusal(const ::testing::TestParamInfo<RefusedSignal>& info) { return info.param.name; }

// The lines that start the victim and the relauncher on it: the
// relauncher's status goes to rc, the victim's id to $v.
std::string replacing(Victim victim) {
    const std::string relaunch = R"sh("$RELAUNCHER" "$PROBE" "$v" x > out; echo $? > rc
)sh";
    switch (victim) {
        case Victim::sleeper: return kStartVictim + relaunch;
        case Victim::zombie: return kStartZombie + "v=$z\n" + relaunch;
        case Victim::ownChild: break;
    }
    return "(" + kStartOwnChild + R"sh(exec "$RELAUNCHER" "$PROBE" "$v" x) > out
echo $? > rc
v=$(cat victim.pid)
)sh";
}

class RefusedSignalTest : public Sandbox, public ::testing::WithParamInterface<RefusedSignal> {
protected:
    // Replaces the victim while pidfd_send_signal fails; its id goes to v.
    // A wait that blocks meets the sandbox's deadline.
    void replaceVictim() {
        const RefusedSignal& c = GetParam();
        Options options = Shim().pausesOf(0).failingSignal(c.error);
        if (c.pidfdPollFails) options = Shim().pausesOf(0).failingSignal(c.error).failingPidfdPoll(ENOMEM);
        options.init = {"--deadline", "120"};
        Outcome r = script(replacing(c.victim) + kRecordVictimState + "kill -9 $v ${holder:-} 2>/dev/null || true\n",
                           options);
        EXPECT_EQ(r.status, 0) << "the script did not run to its end";
        v = victimPid();
        EXPECT_EQ(readFile("rc"), "0\n");
        EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(v)));
    }

    std::string v;
};

using SignalRefusedWhileAlive = RefusedSignalTest;

TEST_P(SignalRefusedWhileAlive, IsSentAgainWithKill) {
    replaceVictim();
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    std::vector<std::string> expected = {pinned(v), kPause, killed(v), killed(v), kEnded, kReaped, kPoll, started()};
    EXPECT_SAME_ELEMENTS(shimLog(), expected);
    EXPECT_TRUE(probeReport().present);
}

const RefusedSignal kWhileAlive[] = {
    {"NoSuchCall", ENOSYS, Victim::sleeper},
    {"Forbidden", EPERM, Victim::sleeper},
};
INSTANTIATE_TEST_SUITE_P(Errors, SignalRefusedWhileAlive, ::testing::ValuesIn(kWhileAlive), nameOfRefusal);

using SignalRefusedOrEnded = RefusedSignalTest;

TEST_P(SignalRefusedOrEnded, GetsNothingMore) {
    replaceVictim();
    const Victim victim = GetParam().victim;
    if (victim != Victim::zombie) EXPECT_EQ(readFile("victim.state"), "alive\n");
    // The bound once, spent waiting for an end or a reap that does not come,
    // or cut short by a poll(2) on the pidfd that fails.
    // Each pause then watches the pin, which shows nothing; one that cannot
    // watch sleeps its whole length.
    std::vector<std::string> awaited = victim == Victim::zombie ? kEndedNotReaped : std::vector{kNotEnded};
    std::vector<std::string> expected = killedThenWatched(v, awaited, 100, false);
    if (GetParam().pidfdPollFails) {
        expected = pinnedThenKilled(v);
        expected.push_back(kEndUnanswered);
        for (int i = 0; i < 100; ++i) expected.insert(expected.end(), {kPoll, kEndUnanswered, kPause});
        expected.push_back(started());
    }
    EXPECT_SAME_ELEMENTS(shimLog(), expected);
    EXPECT_TRUE(probeReport().present);
}

const RefusedSignal kNothingMore[] = {
    {"ForbiddenAfterTheEnd", EPERM, Victim::zombie},
    {"NoSuchProcess", ESRCH, Victim::sleeper},
    {"NoSuchProcessOurOwnChild", ESRCH, Victim::ownChild},  // as one in uninterruptible sleep
    {"ForbiddenAndThePidfdUnanswered", EPERM, Victim::sleeper, true},
};
INSTANTIATE_TEST_SUITE_P(Errors, SignalRefusedOrEnded, ::testing::ValuesIn(kNothingMore), nameOfRefusal);

// The pin is a descriptor from before the pause through the wait for a
// process that is not our child, while one more is left for the polls (as
// here), so that the pauses can end as soon as it shows the process gone.
// With standard input closed the pidfd is descriptor 0.
class PinClosed : public Sandbox, public ::testing::WithParamInterface<const char*> {};

TEST_P(PinClosed, OnceTheKillIsSent) {
    Outcome r = script(kStartZombie + R"sh("$RELAUNCHER" "$PROBE" "$z" x > out )sh" + GetParam() + R"sh( & r=$!
pidfds() { for fd in /proc/$r/fd/*; do readlink "$fd"; done | grep -c pidfd; }
until grep -q '^pause' shim.log 2>/dev/null; do sleep 0.01; done
pidfds > before
until [ "$(grep -c '^poll' shim.log)" -ge 2 ]; do sleep 0.01; done
pidfds > after
kill -9 $holder
wait $r)sh",
                       Shim());
    EXPECT_EQ(r.status, 0);  // the relauncher's, the script's last command
    EXPECT_EQ(readFile("before"), "1\n") << "no pidfd during the pause";
    EXPECT_EQ(readFile("after"), "1\n") << "no pidfd through the wait";
    EXPECT_TRUE(probeReport().present);
}

INSTANTIATE_TEST_SUITE_P(StandardInput, PinClosed, ::testing::Values("", "<&-"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param == '\0' ? "Open" : "Closed");
                         });

}  // namespace
